#include "QJRtcConnect.h"

#include "QJRtcRuntime.h"
#include "StatuManager.h"

#include "GstWebrtcUtil.h"

#include "../utils/DiagnosticLog.h"
#include "../utils/SdpEnvelope.h"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace qjrtc {

namespace {

void OnIceState(GObject* bin, GParamSpec*, gpointer data) {
    auto* conn = static_cast<QJPeerConnection*>(data);
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(bin, "ice-connection-state", &state, nullptr);
    DiagnosticLog::Print(std::string("ice State changed : ") + qjgst::IceConnectionStateName(state) + " \n");
    // webrtcbin may go checking -> completed without ever saying connected.
    if (state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED)
        conn->iceConnected.Release();
}

void OnPeerState(GObject* bin, GParamSpec*, gpointer data) {
    auto* conn = static_cast<QJPeerConnection*>(data);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(bin, "connection-state", &state, nullptr);
    DiagnosticLog::Print(std::string("==> peer state changed: ") + qjgst::PeerConnectionStateName(state) + "\n");
    int id = conn->__pool_id.load();
    int base = conn->isPush ? 200 : 100;
    switch (state) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: PopStatu(id, base, "connecting"); break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: PopStatu(id, base + 1, "connected"); break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: PopError(id, -(base + 6), "faild"); break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: PopError(id, -(base + 7), "disconnected"); break;
        // The close operation reports closed itself, exactly once.
        default: break;
    }
}

bool Fail(QJPeerConnection& conn, const std::string& what) {
    DiagnosticLog::Line(what);
    conn.Close();
    return false;
}

}  // namespace

bool BuildWebrtcPipeline(QJPeerConnection& conn) {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline || !webrtc) {
        if (pipeline) gst_object_unref(pipeline);
        if (webrtc) gst_object_unref(webrtc);
        return false;
    }
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(pipeline), webrtc);
    conn.pipeline = pipeline;
    conn.webrtc = GST_ELEMENT(gst_object_ref(webrtc));
    return qjgst::ConfineIce(webrtc);
}

void ConnectStateHandlers(QJPeerConnection& conn) {
    conn.signalIds.push_back(
        g_signal_connect(conn.webrtc, "notify::ice-connection-state", G_CALLBACK(OnIceState), &conn));
    conn.signalIds.push_back(g_signal_connect(conn.webrtc, "notify::connection-state", G_CALLBACK(OnPeerState), &conn));
}

bool ExchangeOfferAnswer(QJPeerConnection& conn, const SwapFunction& swap, int swapErrorCode) {
    GstElement* webrtc = conn.webrtc;
    std::string err;

    GstWebRTCSessionDescription* offer = qjgst::CreateDescription(webrtc, true, kStepTimeoutMs, &err);
    if (!offer) return Fail(conn, "create offer failed: " + err);
    // The offer goes out as created: it carries no candidates. It becomes the local
    // description, which starts gathering, only once the answer tells where the peer
    // is, so that the addresses gathered on can follow from that.
    // Without a media section there is no transport and nothing to gather.
    const bool hasMedia = gst_sdp_message_medias_len(offer->sdp) > 0;
    std::string envelope = SdpEnvelope::Encode(SessionDescription{"offer", qjgst::DescriptionText(offer)});

    std::string answerEnvelope;
    if (!swap(envelope, &answerEnvelope, &err)) {
        gst_webrtc_session_description_free(offer);
        DiagnosticLog::Line(err);
        statuManager().SendMessageAndWait(conn.__pool_id.load(), swapErrorCode, err, kReportWaitMs);
        conn.Close();
        return false;
    }

    SessionDescription answer;
    GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_ANSWER;
    GstWebRTCSessionDescription* remote = nullptr;
    if (!SdpEnvelope::Decode(answerEnvelope, &answer, &err)) {
        err = "bad answer envelope: " + err;
    } else if (answer.type != "answer" && answer.type != "pranswer") {
        err = "remote description is not an answer (type \"" + answer.type + "\")";
    } else {
        if (answer.type == "pranswer") type = GST_WEBRTC_SDP_TYPE_PRANSWER;
        remote = qjgst::NewDescription(type, answer.sdp);
        if (!remote) err = "answer SDP cannot be parsed";
    }
    if (!remote) {
        gst_webrtc_session_description_free(offer);
        return Fail(conn, err);
    }

    // A peer on this machine (the host's own relay) is reached over loopback alone: the
    // connection then depends on no other interface, with or without carrier. Any other
    // peer gets the running interfaces, and loopback so that gathering always ends.
    if (hasMedia && !qjgst::ScopeIceToPeer(webrtc, qjgst::CandidatesAllOnThisMachine(remote->sdp))) {
        gst_webrtc_session_description_free(offer);
        gst_webrtc_session_description_free(remote);
        return Fail(conn, "the ICE agent cannot be reached");
    }
    bool localSet = qjgst::SetDescription(webrtc, true, offer, kStepTimeoutMs, &err);
    gst_webrtc_session_description_free(offer);
    if (!localSet) {
        gst_webrtc_session_description_free(remote);
        return Fail(conn, "set local description failed: " + err);
    }
    bool applied = qjgst::SetDescription(webrtc, false, remote, kStepTimeoutMs, &err);
    gst_webrtc_session_description_free(remote);
    if (!applied) return Fail(conn, "set remote description failed: " + err);
    if (hasMedia && !qjgst::WaitIceGatheringComplete(webrtc, kGatheringTimeoutMs))
        return Fail(conn, "ICE gathering did not complete in time");
    conn.started.store(true);
    return true;
}

}  // namespace qjrtc

// Push connection: one appsrc -> payloader -> webrtcbin branch per requested kind,
// one writer thread per kind draining its bounded queue into the appsrc.
#include "QJRtcConnect.h"
#include "QJRtcRuntime.h"
#include "StatuManager.h"

#include "GstWebrtcUtil.h"

#include "../utils/DiagnosticLog.h"

#include <gst/app/gstappsrc.h>
#include <gst/webrtc/webrtc.h>

namespace qjrtc {

namespace {

constexpr size_t kQueueCapacity = 6;

struct TrackKind {
    Track track;
    bool video;
    const char* name;         // track id and log word
    const char* payloader;
    int payloadType;
    const char* errorText;    // report text prefix
    int errorCode;
    // Lost packets are sent again on a retransmission stream of their own. Only video:
    // an audio section with a second SSRC (rtx and ssrc-group:FID) is refused by
    // browsers' WebRTC, which take one SSRC per audio track, and a resent Opus packet
    // would mostly come too late to be played anyway.
    bool nack;
};

const TrackKind kVideo{Track::kVideo, true, "video", "rtph264pay", qjgst::kH264PayloadType, "write h264 error ", -201,
                      true};
// The same picture at a lower rate, for a relay to send to receivers whose link cannot
// take the first; it carries nothing until the host writes to it.
const TrackKind kVideoLow{Track::kVideoLow, true, "video-low", "rtph264pay", qjgst::kH264LowPayloadType,
                         "write h264 error ", -201, true};
const TrackKind kAudio{Track::kAudio, false, "audio", "rtpopuspay", qjgst::kOpusPayloadType, "write ogg error ", -202,
                      false};

// appsrc -> payloader -> a new sink pad of webrtcbin, as a sending transceiver of
// our payload type. Runs on the loop thread. Returns the appsrc (a reference owned
// by the caller) or nullptr.
GstElement* AddSendBranch(GstElement* pipeline, GstElement* webrtc, const TrackKind& kind, const std::string& streamId) {
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    GstElement* pay = gst_element_factory_make(kind.payloader, nullptr);
    if (!src || !pay) {
        if (src) gst_object_unref(src);
        if (pay) gst_object_unref(pay);
        return nullptr;
    }
    GstCaps* caps = kind.video ? qjgst::NewH264AnnexBCaps() : qjgst::NewOpusCaps();
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE, "block", FALSE,
                 "max-bytes", G_GUINT64_CONSTANT(0), nullptr);
    gst_caps_unref(caps);
    g_object_set(pay, "pt", kind.payloadType, nullptr);
    // x264 repeats SPS/PPS itself; re-inserting them splits access units.
    if (kind.video) g_object_set(pay, "config-interval", 0, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, pay, nullptr);
    if (!gst_element_link(src, pay)) return nullptr;
    GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
    if (!sink) return nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "msid"))
        g_object_set(sink, "msid", streamId.c_str(), nullptr);
    GObject* transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    // The offer is made before any buffer flowed; an SSRC fixed in advance lets it
    // carry the a=ssrc / msid lines of the stream.
    guint ssrc = g_random_int();
    g_object_set(pay, "ssrc", ssrc, nullptr);
    GstCaps* rtpCaps = kind.video ? qjgst::NewH264RtpCaps() : qjgst::NewOpusRtpCaps();
    gst_caps_set_simple(rtpCaps, "ssrc", G_TYPE_UINT, ssrc, "payload", G_TYPE_INT, kind.payloadType, nullptr);
    if (!kind.nack) gst_structure_remove_field(gst_caps_get_structure(rtpCaps, 0), "rtcp-fb-nack");
    // webrtcbin writes the transceiver's object name as the track id of the msid;
    // the object already has its parent, so gst_object_set_name would refuse.
    if (transceiver && GST_IS_OBJECT(transceiver)) {
        GST_OBJECT_LOCK(transceiver);
        g_free(GST_OBJECT_NAME(transceiver));
        GST_OBJECT_NAME(transceiver) = g_strdup(kind.name);
        GST_OBJECT_UNLOCK(transceiver);
    }
    qjgst::ConfigureTransceiver(transceiver, rtpCaps, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, kind.nack);
    gst_caps_unref(rtpCaps);
    if (transceiver) g_object_unref(transceiver);
    GstPad* paySrc = gst_element_get_static_pad(pay, "src");
    bool linked = gst_pad_link(paySrc, sink) == GST_PAD_LINK_OK;
    gst_object_unref(paySrc);
    gst_object_unref(sink);
    if (!linked) return nullptr;
    return GST_ELEMENT(gst_object_ref(src));
}

// loopWriteVideoFile / loopWriteAudioFile.
void LoopWrite(QJPeerConnection* conn, const TrackKind& kind) {
    conn->iceConnected.Wait();
    if (conn->aborted.load()) return;
    DiagnosticLog::Line(std::string("----- loop write ") + kind.name);
    PacketQueue* queue = conn->Queue(kind.track);
    GstElement* src = conn->Source(kind.track);
    // Time stamps are the sum of the written durations, so the payloader advances
    // the RTP time stamp by duration x clock rate.
    GstClockTime pts = 0;
    QJPacket packet;
    while (!conn->aborted.load() && queue->Pop(&packet)) {
        GstBuffer* buf = packet.Data;
        int64_t duration = packet.duration > 0 ? packet.duration : 0;
        if (gst_buffer_get_size(buf) == 0) {
            // An empty sample sends nothing and does not move the time stamp.
            gst_buffer_unref(buf);
            continue;
        }
        GST_BUFFER_PTS(buf) = pts;
        GST_BUFFER_DTS(buf) = pts;
        GST_BUFFER_DURATION(buf) = static_cast<GstClockTime>(duration);
        pts += static_cast<GstClockTime>(duration);
        GstFlowReturn ret = gst_app_src_push_buffer(GST_APP_SRC(src), buf);
        if (ret != GST_FLOW_OK && !conn->aborted.load())
            PopError(conn->__pool_id.load(), kind.errorCode, std::string(kind.errorText) + gst_flow_get_name(ret));
    }
    DiagnosticLog::Line(std::string("--- exit ") + kind.name + " loop");
}

}  // namespace

std::shared_ptr<QJPeerConnection> NewPeerConnection_ForPush(const SwapFunction& swap, const std::string& streamId,
                                                            bool audio, bool video) {
    if (!QJRtcRuntime::Instance().Ready()) {
        DiagnosticLog::Line("WebRTC stack not available (webrtcbin missing)");
        return nullptr;
    }
    auto conn = std::make_shared<QJPeerConnection>(true);
    conn->chanV = std::make_unique<PacketQueue>(kQueueCapacity);
    conn->chanVLow = std::make_unique<PacketQueue>(kQueueCapacity);
    conn->chanA = std::make_unique<PacketQueue>(kQueueCapacity);
    // Made here, not on the loop thread, so that a close after a timed-out build sees it.
    if (video) {
        conn->keyFrames = std::make_shared<KeyFrameRequestGate>(conn.get());
        conn->lowKeyFrames = std::make_shared<KeyFrameRequestGate>(conn.get(), KeyFrameRequestGate::kLowVideoCode);
    }

    // Captures only what outlives a timed-out wait.
    auto built = std::make_shared<bool>(false);
    QJPeerConnection* raw = conn.get();
    bool inTime = QJRtcRuntime::Instance().RunSync(
        [conn, built, streamId, audio, video] {
            QJPeerConnection* raw = conn.get();
            if (!BuildWebrtcPipeline(*raw)) return;
            GstElement* pipeline = raw->pipeline;
            GstElement* webrtc = raw->webrtc;
            if (video) {
                raw->trackV = AddSendBranch(pipeline, webrtc, kVideo, streamId);
                if (!raw->trackV.load()) return;
                if (!KeyFrameRequestGate::Attach(raw->keyFrames, raw->trackV.load())) return;
            }
            if (audio) {
                raw->trackA = AddSendBranch(pipeline, webrtc, kAudio, streamId);
                if (!raw->trackA.load()) return;
            }
            // After the sound: the first two sections stay what a receiver of one video
            // and one sound expects.
            if (video) {
                raw->trackVLow = AddSendBranch(pipeline, webrtc, kVideoLow, streamId);
                if (!raw->trackVLow.load()) return;
                if (!KeyFrameRequestGate::Attach(raw->lowKeyFrames, raw->trackVLow.load())) return;
            }
            ConnectStateHandlers(*raw);
            *built = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
        },
        kStepTimeoutMs);
    if (!inTime || !*built) {
        DiagnosticLog::Line("cannot create peer connection");
        conn->Close();
        return nullptr;
    }
    if (conn->trackV.load()) conn->AddThread(std::thread(LoopWrite, raw, std::cref(kVideo)));
    if (conn->trackVLow.load()) conn->AddThread(std::thread(LoopWrite, raw, std::cref(kVideoLow)));
    if (conn->trackA.load()) conn->AddThread(std::thread(LoopWrite, raw, std::cref(kAudio)));
    if (!ExchangeOfferAnswer(*conn, swap, -205)) return nullptr;
    return conn;
}

}  // namespace qjrtc

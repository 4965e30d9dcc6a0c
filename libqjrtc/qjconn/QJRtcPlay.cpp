// Play connection: receive-only transceivers for the kinds that have a callback;
// every remote track is drained by an appsink and read on a reader thread of ours,
// which hands each RTP payload to the host.
#include "QJRtcConnect.h"
#include "QJRtcRuntime.h"
#include "StatuManager.h"

#include "GstWebrtcUtil.h"

#include "../utils/DiagnosticLog.h"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/webrtc/webrtc.h>

#include <cstring>

namespace qjrtc {

namespace {

// Packets kept for a reader that is behind; older ones are dropped beyond this.
constexpr guint kReaderBacklog = 1000;
constexpr GstClockTime kReadPollNs = 100 * GST_MSECOND;

// Holds its own reference: a packet callback may close this very connection, and
// the reader must outlive that call.
void ReadTrack(std::shared_ptr<QJPeerConnection> conn, GstElement* sink, bool video) {
    const QJPacketCallback& cb = video ? conn->callbackVideo : conn->callbackAudio;
    const int code = video ? -100 : -101;
    const char* text = video ? "read video rtp error: " : "read audio rtp error: ";
    const uint8_t empty = 0;
    while (!conn->aborted.load()) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kReadPollNs);
        if (!sample) {
            if (gst_app_sink_is_eos(GST_APP_SINK(sink))) {
                if (!conn->aborted.load()) PopError(conn->__pool_id.load(), code, std::string(text) + "EOF");
                break;
            }
            continue;
        }
        GstBuffer* buf = gst_sample_get_buffer(sample);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        bool keep = true;
        if (buf && gst_rtp_buffer_map(buf, GST_MAP_READ, &rtp)) {
            const auto* payload = static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
            int len = static_cast<int>(gst_rtp_buffer_get_payload_len(&rtp));
            uint32_t ts = gst_rtp_buffer_get_timestamp(&rtp);
            keep = cb(payload && len > 0 ? payload : &empty, len, ts);
            gst_rtp_buffer_unmap(&rtp);
        }
        gst_sample_unref(sample);
        if (!keep) break;
    }
    // Nobody reads this track any more: let its packets fall through.
    g_object_set(sink, "drop", TRUE, "max-buffers", 1u, nullptr);
    gst_object_unref(sink);
}

bool PadIsVideo(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    bool video = false;
    if (caps && gst_caps_get_size(caps) > 0) {
        const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
        video = media && std::strcmp(media, "video") == 0;
    }
    if (caps) gst_caps_unref(caps);
    return video;
}

// Runs on webrtcbin's streaming thread for each remote track.
void OnPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    auto* conn = static_cast<QJPeerConnection*>(data);
    bool video = PadIsVideo(pad);
    // A track of a kind whose callback is missing is drained, never handed to a
    // function that is not there.
    bool wanted = video ? static_cast<bool>(conn->callbackVideo) : static_cast<bool>(conn->callbackAudio);
    GstElement* sink = gst_element_factory_make(wanted ? "appsink" : "fakesink", nullptr);
    if (!sink) return;
    if (wanted)
        g_object_set(sink, "sync", FALSE, "emit-signals", FALSE, "max-buffers", kReaderBacklog, "drop", TRUE, nullptr);
    else
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
    if (!pipeline) {
        gst_object_unref(sink);
        return;
    }
    gst_bin_add(GST_BIN(pipeline), sink);
    gst_object_unref(pipeline);
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    if (!wanted) return;
    gst_object_ref(sink);  // the reader's
    std::shared_ptr<QJPeerConnection> self = conn->weak_from_this().lock();
    if (!self) {
        gst_object_unref(sink);
        return;
    }
    if (!conn->StartReader([&] { return std::thread(ReadTrack, self, sink, video); })) gst_object_unref(sink);
}

}  // namespace

std::shared_ptr<QJPeerConnection> NewPeerConnection_ForPlay(const SwapFunction& swap, QJPacketCallback video,
                                                            QJPacketCallback audio) {
    if (!QJRtcRuntime::Instance().Ready()) {
        DiagnosticLog::Line("WebRTC stack not available (webrtcbin missing)");
        return nullptr;
    }
    auto conn = std::make_shared<QJPeerConnection>(false);
    conn->callbackVideo = std::move(video);
    conn->callbackAudio = std::move(audio);

    auto built = std::make_shared<bool>(false);
    bool inTime = QJRtcRuntime::Instance().RunSync(
        [conn, built] {
            QJPeerConnection* raw = conn.get();
            if (!BuildWebrtcPipeline(*raw)) return;
            GstElement* pipeline = raw->pipeline;
            GstElement* webrtc = raw->webrtc;
            // Video first, so its m-section leads the offer.
            for (bool isVideo : {true, false}) {
                if (!(isVideo ? raw->callbackVideo : raw->callbackAudio)) continue;
                GstCaps* caps = isVideo ? qjgst::NewH264RtpCaps() : qjgst::NewOpusRtpCaps();
                GstWebRTCRTPTransceiver* trans = nullptr;
                g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                                      &trans);
                gst_caps_unref(caps);
                if (!trans) return;
                g_object_set(trans, "do-nack", TRUE, nullptr);
                gst_object_unref(trans);
            }
            ConnectStateHandlers(*raw);
            raw->signalIds.push_back(g_signal_connect(webrtc, "pad-added", G_CALLBACK(OnPadAdded), raw));
            *built = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
        },
        kStepTimeoutMs);
    if (!inTime || !*built) {
        DiagnosticLog::Line("cannot create peer connection");
        conn->Close();
        return nullptr;
    }
    if (!ExchangeOfferAnswer(*conn, swap, -105)) return nullptr;
    return conn;
}

}  // namespace qjrtc

#include "ViewerSession.h"

#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <random>

#include "AnswerNegotiator.h"
#include "CallbackGate.h"
#include "GateScope.h"
#include "GstWebrtcUtil.h"
#include "OfferCodecs.h"
#include "RelayHub.h"

namespace {

constexpr int kNegotiationTimeoutMs = 5000;
constexpr guint kPacketCapacity = 1500;
// The viewer's own RTCP sources followed for its going away (a browser uses one or
// two; the rest are ignored).
constexpr size_t kMaxRemoteSsrcs = 8;
// What one viewer may have queued before its oldest packets are dropped: room for a
// whole cached group of pictures (a late joiner's start), and a viewer that stops
// reading costs bounded memory.
constexpr guint64 kVideoQueueBytes = 4 * 1024 * 1024;
constexpr guint64 kAudioQueueBytes = 64 * 1024;
// RTCP at least every 2 s instead of 5: a viewer that vanished is noticed after five
// silent intervals (~10 s instead of ~25 s). Viewers report at least every second
// (qjwebrtc, browsers), so a live one is never taken for gone.
constexpr guint64 kRtcpMinIntervalNs = 2000000000ull;
// A connected viewer that sends no RTCP at all for this long has gone, even when its
// RTP session never learnt of it (it vanished before its first report). The
// environment variable QJ_RELAY_SILENCE_MS may shorten it (tests of many leaves).
int64_t SilenceLimitNs() {
    static const int64_t limit = [] {
        const char* text = getenv("QJ_RELAY_SILENCE_MS");
        long ms = text ? strtol(text, nullptr, 10) : 0;
        return (ms >= 1000 ? ms : 12000) * 1000000ll;
    }();
    return limit;
}

void FreeClosureHandle(gpointer data, GClosure*) { qjwebrtc::CallbackGate::FreeHandle(data); }

uint32_t RandomSsrc() {
    static std::mt19937 generator{std::random_device{}()};
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t ssrc;
    do ssrc = generator();
    while (ssrc == 0);
    return ssrc;
}

GstBufferPool* NewPacketPool() {
    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    // Grows to what the viewer's send path holds (retransmission store included), then
    // every packet reuses a returned buffer.
    gst_buffer_pool_config_set_params(config, nullptr, kPacketCapacity, 64, 0);
    gst_buffer_pool_set_config(pool, config);
    gst_buffer_pool_set_active(pool, TRUE);
    return pool;
}

// One sending transceiver of our codec with the viewer's payload type, fed by an appsrc.
GstAppSrc* AddSendStream(GstElement* pipeline, GstElement* webrtcbin, GstCaps* caps, guint64 maxBytes) {
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    if (!src) return nullptr;
    g_object_set(src, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "block", FALSE,
                 "max-bytes", maxBytes, "leaky-type", 2 /* downstream: drop the oldest */, nullptr);
    gst_bin_add(GST_BIN(pipeline), src);
    GstPad* srcPad = gst_element_get_static_pad(src, "src");
    GstPad* sinkPad = gst_element_request_pad_simple(webrtcbin, "sink_%u");
    bool linked = sinkPad && gst_pad_link(srcPad, sinkPad) == GST_PAD_LINK_OK;
    if (linked) {
        // Without a kind and a direction the answer would say a=inactive.
        GObject* transceiver = nullptr;
        g_object_get(sinkPad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            qjgst::ConfigureTransceiver(transceiver, caps, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, true);
            g_object_unref(transceiver);
        }
    }
    gst_object_unref(srcPad);
    if (sinkPad) gst_object_unref(sinkPad);
    return linked ? GST_APP_SRC(src) : nullptr;
}

}  // namespace

ViewerSession::ViewerSession(uint32_t id, RelayHub* hub)
    : id_(id), hub_(hub), gate_(std::make_shared<qjwebrtc::CallbackGate>(this)) {}

ViewerSession::~ViewerSession() {
    live_.store(false);
    gate_->Close();
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    if (pendingVideo_) gst_buffer_list_unref(pendingVideo_);
    for (GstBufferPool* pool : {videoPool_, audioPool_}) {
        if (!pool) continue;
        gst_buffer_pool_set_active(pool, FALSE);
        gst_object_unref(pool);
    }
}

bool ViewerSession::Open(const std::string& offer, std::string* answer, std::string* error) {
    OfferCodecs codecs;
    if (!OfferCodecs::Parse(offer, &codecs, error)) return false;
    if (codecs.h264PayloadType < 0) {
        *error = "the offer cannot receive H.264 (packetization-mode 1)";
        return false;
    }
    pipeline_ = gst_pipeline_new(nullptr);
    webrtcbin_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline_ || !webrtcbin_) {
        *error = "webrtcbin is missing";
        return false;
    }
    g_object_set(webrtcbin_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(pipeline_), webrtcbin_);
    qjgst::ConfineIce(webrtcbin_);

    GstCaps* videoCaps = qjgst::NewH264RtpCaps();
    gst_caps_set_simple(videoCaps, "payload", G_TYPE_INT, codecs.h264PayloadType, nullptr);
    videoSrc_ = AddSendStream(pipeline_, webrtcbin_, videoCaps, kVideoQueueBytes);
    gst_caps_unref(videoCaps);
    if (!videoSrc_) {
        *error = "cannot build the video sender";
        return false;
    }
    videoMapper_ = std::make_unique<RtpStreamMapper>(codecs.h264PayloadType, RandomSsrc(), qjgst::kVideoClockRate);
    videoPool_ = NewPacketPool();
    if (codecs.opusPayloadType >= 0) {
        GstCaps* audioCaps = qjgst::NewOpusRtpCaps();
        gst_caps_set_simple(audioCaps, "payload", G_TYPE_INT, codecs.opusPayloadType, nullptr);
        audioSrc_ = AddSendStream(pipeline_, webrtcbin_, audioCaps, kAudioQueueBytes);
        gst_caps_unref(audioCaps);
        if (audioSrc_) {
            audioMapper_ =
                std::make_unique<RtpStreamMapper>(codecs.opusPayloadType, RandomSsrc(), qjgst::kAudioClockRate);
            audioPool_ = NewPacketPool();
        }
    } else {
        printf("relaycast_win: viewer %u offers no Opus; sending video only\n", id_);
    }

    // A picture request (PLI/FIR) of the viewer arrives as an upstream event on its
    // video source; it goes on to the publisher.
    GstPad* videoPad = gst_element_get_static_pad(GST_ELEMENT(videoSrc_), "src");
    gst_pad_add_probe(videoPad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &ViewerSession::OnUpstreamEvent,
                      qjwebrtc::CallbackGate::NewHandle(gate_), &qjwebrtc::CallbackGate::FreeHandle);
    gst_object_unref(videoPad);
    g_signal_connect_data(webrtcbin_, "notify::connection-state", G_CALLBACK(&ViewerSession::OnConnectionState),
                          qjwebrtc::CallbackGate::NewHandle(gate_), FreeClosureHandle, GConnectFlags(0));
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtcbin_), "rtpbin")) {
        // A viewer that vanished without a word is noticed by its RTCP falling silent.
        g_signal_connect_data(rtpbin, "on-timeout", G_CALLBACK(&ViewerSession::OnSsrcGone),
                              qjwebrtc::CallbackGate::NewHandle(gate_), FreeClosureHandle, GConnectFlags(0));
        g_signal_connect_data(rtpbin, "on-bye-ssrc", G_CALLBACK(&ViewerSession::OnSsrcGone),
                              qjwebrtc::CallbackGate::NewHandle(gate_), FreeClosureHandle, GConnectFlags(0));
        g_signal_connect_data(rtpbin, "on-ssrc-active", G_CALLBACK(&ViewerSession::OnSsrcHeard),
                              qjwebrtc::CallbackGate::NewHandle(gate_), FreeClosureHandle, GConnectFlags(0));
        gst_object_unref(rtpbin);
    }
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = "the viewer pipeline does not start";
        return false;
    }
    if (!AnswerNegotiator::Answer(webrtcbin_, offer, kNegotiationTimeoutMs, answer, error)) return false;
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtcbin_), "rtpbin")) {
        GObject* session = nullptr;
        g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
        if (session) {
            g_object_set(session, "rtcp-min-interval", kRtcpMinIntervalNs, nullptr);
            g_object_unref(session);
        }
        gst_object_unref(rtpbin);
    }
    return true;
}

void ViewerSession::ForwardVideo(const uint8_t* packet, size_t size) {
    Forward(videoSrc_, videoMapper_.get(), videoPool_, packet, size);
}

void ViewerSession::ForwardAudio(const uint8_t* packet, size_t size) {
    Forward(audioSrc_, audioMapper_.get(), audioPool_, packet, size);
}

void ViewerSession::Forward(GstAppSrc* src, RtpStreamMapper* mapper, GstBufferPool* pool, const uint8_t* packet,
                            size_t size) {
    if (!src || !mapper || !pool || !live_.load() || size > kPacketCapacity) return;
    GstBuffer* buffer = nullptr;
    if (gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr) != GST_FLOW_OK || !buffer) return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return;
    }
    size_t written = mapper->Map(packet, size, map.data, map.maxsize);
    gst_buffer_unmap(buffer, &map);
    if (written == 0) {
        gst_buffer_unref(buffer);
        return;
    }
    gst_buffer_set_size(buffer, static_cast<gssize>(written));
    if (src != videoSrc_) {
        gst_app_src_push_buffer(src, buffer);  // takes the buffer
        return;
    }
    // The packets of one picture go down the viewer's send path together: one pass
    // through its elements per picture instead of per packet.
    if (!pendingVideo_) pendingVideo_ = gst_buffer_list_new_sized(32);
    gst_buffer_list_add(pendingVideo_, buffer);
    bool endOfPicture = (packet[1] & 0x80) != 0;
    if (endOfPicture || gst_buffer_list_length(pendingVideo_) >= 64) {
        gst_app_src_push_buffer_list(src, pendingVideo_);  // takes the list
        pendingVideo_ = nullptr;
    }
}

void ViewerSession::OnConnectionState(GObject* webrtcbin, GParamSpec*, gpointer handle) {
    qjwebrtc::GateScope scope(handle);
    auto* self = scope.Owner<ViewerSession>();
    if (!self) return;
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtcbin, "connection-state", &state, nullptr);
    printf("relaycast_win: viewer %u %s\n", self->id_, qjgst::PeerConnectionStateName(state));
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
        self->lastHeardNs_.store(NowNs());
        self->live_.store(true);
        // Its decoder can start only at a key frame.
        self->hub_->RequestKeyFrame();
    } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED || state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED ||
               state == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED) {
        self->live_.store(false);
        self->gone_.store(true);
    }
}

void ViewerSession::OnSsrcGone(GstElement*, guint, guint ssrc, gpointer handle) {
    qjwebrtc::GateScope scope(handle);
    auto* self = scope.Owner<ViewerSession>();
    if (!self) return;
    // The session also retires sources that are not the viewer's (its own idle
    // default source among them): only the viewer's own going silent counts.
    bool lastOne = false;
    {
        std::lock_guard<std::mutex> lock(self->ssrcMutex_);
        auto it = std::find(self->remoteSsrcs_.begin(), self->remoteSsrcs_.end(), ssrc);
        if (it == self->remoteSsrcs_.end()) return;
        self->remoteSsrcs_.erase(it);
        lastOne = self->remoteSsrcs_.empty();
    }
    if (!lastOne) return;
    printf("relaycast_win: viewer %u went silent (ssrc %u)\n", self->id_, ssrc);
    self->live_.store(false);
    self->gone_.store(true);
}

void ViewerSession::OnSsrcHeard(GstElement*, guint, guint ssrc, gpointer handle) {
    qjwebrtc::GateScope scope(handle);
    auto* self = scope.Owner<ViewerSession>();
    if (!self) return;
    self->lastHeardNs_.store(NowNs());
    if (self->IsOwnSsrc(ssrc)) return;
    std::lock_guard<std::mutex> lock(self->ssrcMutex_);
    auto& known = self->remoteSsrcs_;
    if (std::find(known.begin(), known.end(), ssrc) == known.end() && known.size() < kMaxRemoteSsrcs)
        known.push_back(ssrc);
}

bool ViewerSession::IsOwnSsrc(uint32_t ssrc) const {
    return (videoMapper_ && videoMapper_->Ssrc() == ssrc) || (audioMapper_ && audioMapper_->Ssrc() == ssrc);
}

int64_t ViewerSession::NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ViewerSession::IsGone() const {
    if (gone_.load()) return true;
    int64_t heard = lastHeardNs_.load();
    return heard != 0 && NowNs() - heard > SilenceLimitNs();
}

GstPadProbeReturn ViewerSession::OnUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer handle) {
    qjwebrtc::GateScope scope(handle);
    auto* self = scope.Owner<ViewerSession>();
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (self && event && gst_video_event_is_force_key_unit(event)) {
        self->hub_->RequestKeyFrame();
        return GST_PAD_PROBE_DROP;  // the appsrc has no encoder to ask
    }
    return GST_PAD_PROBE_OK;
}

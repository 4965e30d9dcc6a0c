#include "PublisherSession.h"

#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <cstdio>
#include <cstring>

#include "AnswerNegotiator.h"
#include "CallbackGate.h"
#include "GateScope.h"
#include "GstWebrtcUtil.h"
#include "InstrumentedSlowDown.h"
#include "RelayHub.h"

namespace {

// The publisher is the host on this machine, whose start waits while it makes progress
// (SessionController::kStartStallLimitMs, 30 s): at a load of 35 on eight cores setting
// its offer alone took over 5 s. Generous, yet shorter than the start's
// own limit, so a relay that gives up is told as such.
constexpr int kNegotiationTimeoutMs = 20000 * qjgst::kInstrumentedSlowDown;
// How long a packet the publisher's network lost is waited for (asked for again, NACK)
// before the relay goes on without it. A key frame of a detailed screen is a burst of a
// few hundred packets, more than a socket's default buffer holds: on a busy relay some
// are lost, and their second copy takes a round trip and a turn of the publisher's
// sender. Within 20 ms most never came, and every viewer then decoded nothing until
// the next key frame. In-order packets never wait for it (there is no playout clock).
constexpr guint kRepairLatencyMs = 200;
// Consecutive packets after which a jitter buffer starts passing them on: the first
// burst is not held for the latency above, so a joiner's first picture does not wait.
constexpr guint kFastStartPackets = 2;

void FreeClosureHandle(gpointer data, GClosure*) { qjwebrtc::CallbackGate::FreeHandle(data); }

}  // namespace

PublisherSession::PublisherSession(RelayHub* hub) : hub_(hub), gate_(std::make_shared<qjwebrtc::CallbackGate>(this)) {}

PublisherSession::~PublisherSession() {
    gate_->Close();
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    if (videoSink_) gst_object_unref(videoSink_);
    if (lowSink_) gst_object_unref(lowSink_);
}

bool PublisherSession::Open(const std::string& offer, std::string* answer, std::string* error) {
    pipeline_ = gst_pipeline_new("publisher");
    webrtcbin_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline_ || !webrtcbin_) {
        *error = "webrtcbin is missing";
        return false;
    }
    g_object_set(webrtcbin_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", kRepairLatencyMs,
                 nullptr);
    gst_bin_add(GST_BIN(pipeline_), webrtcbin_);
    // The publisher is the host that started this relay, on this machine: its push
    // never needs, nor waits for, any other interface (one with an address but no
    // carrier left gathering unfinished and hosting failed).
    if (!qjgst::ConfineIce(webrtcbin_, qjgst::IceScope::kThisMachine)) {
        *error = "the publisher's ICE agent cannot be reached";
        return false;
    }
    g_signal_connect_data(webrtcbin_, "pad-added", G_CALLBACK(&PublisherSession::OnPadAdded),
                          qjwebrtc::CallbackGate::NewHandle(gate_), FreeClosureHandle, GConnectFlags(0));
    g_signal_connect_data(webrtcbin_, "notify::connection-state", G_CALLBACK(&PublisherSession::OnConnectionState),
                          qjwebrtc::CallbackGate::NewHandle(gate_), FreeClosureHandle, GConnectFlags(0));
    g_signal_connect_data(webrtcbin_, "on-new-transceiver", G_CALLBACK(&PublisherSession::OnNewTransceiver),
                          qjwebrtc::CallbackGate::NewHandle(gate_), FreeClosureHandle, GConnectFlags(0));
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtcbin_), "rtpbin")) {
        g_signal_connect_data(rtpbin, "new-jitterbuffer", G_CALLBACK(&PublisherSession::OnNewJitterBuffer),
                              qjwebrtc::CallbackGate::NewHandle(gate_), FreeClosureHandle, GConnectFlags(0));
        gst_object_unref(rtpbin);
    }
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = "the publisher pipeline does not start";
        return false;
    }
    return AnswerNegotiator::Answer(webrtcbin_, offer, kNegotiationTimeoutMs, answer, error);
}

bool PublisherSession::RequestKeyFrame(bool low) {
    GstElement* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        GstElement* target = low ? lowSink_ : videoSink_;
        if (target) sink = GST_ELEMENT(gst_object_ref(target));
    }
    if (!sink) return false;
    // Travels upstream into webrtcbin, whose RTP session turns it into a PLI.
    GstEvent* event = gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0);
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_push_event(pad, event);
    gst_object_unref(pad);
    gst_object_unref(sink);
    return true;
}

void PublisherSession::OnNewTransceiver(GstElement*, GObject* transceiver, gpointer handle) {
    qjwebrtc::GateScope scope(handle);
    if (!scope.Owner<PublisherSession>()) return;
    g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

void PublisherSession::OnNewJitterBuffer(GstElement*, GstElement* jitterbuffer, guint, guint, gpointer handle) {
    qjwebrtc::GateScope scope(handle);
    if (!scope.Owner<PublisherSession>()) return;
    // Lost packets from the publisher are asked for again (NACK) rather than passed on
    // as holes to every viewer: the ones it sees missing, not the next one it merely
    // expects (a picture's packets come in bursts; that guess asks for packets the
    // publisher has not sent yet).
    g_object_set(jitterbuffer, "do-retransmission", TRUE, "rtx-next-seqnum", FALSE, "faststart-min-packets",
                 kFastStartPackets, nullptr);
}

void PublisherSession::OnConnectionState(GObject* webrtcbin, GParamSpec*, gpointer handle) {
    qjwebrtc::GateScope scope(handle);
    auto* self = scope.Owner<PublisherSession>();
    if (!self) return;
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtcbin, "connection-state", &state, nullptr);
    printf("relaycast_win: publisher %s\n", qjgst::PeerConnectionStateName(state));
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED || state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED)
        self->gone_.store(true);
}

void PublisherSession::OnPadAdded(GstElement*, GstPad* pad, gpointer handle) {
    qjwebrtc::GateScope scope(handle);
    auto* self = scope.Owner<PublisherSession>();
    if (!self || GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const char* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    bool video = encoding && strcmp(encoding, "H264") == 0;
    bool audio = encoding && strcmp(encoding, "OPUS") == 0;
    // The push's low-rate video has a payload type of its own.
    int payload = -1;
    const bool low = video && s && gst_structure_get_int(s, "payload", &payload) && payload == qjgst::kH264LowPayloadType;
    if (caps) gst_caps_unref(caps);
    printf("relaycast_win: publisher stream %s%s\n", encoding ? encoding : "(unknown)", low ? " (low rate)" : "");

    GstElement* sink = gst_element_factory_make(video || audio ? "appsink" : "fakesink", nullptr);
    if (!sink) return;
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    if (video || audio) {
        g_object_set(sink, "max-buffers", 64, "drop", TRUE, nullptr);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &PublisherSession::OnSample;
        // The kind travels in the sink's name, read back in OnSample.
        gst_object_set_name(GST_OBJECT(sink), low ? "low" : video ? "video" : "audio");
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, qjwebrtc::CallbackGate::NewHandle(self->gate_),
                                   &qjwebrtc::CallbackGate::FreeHandle);
    } else {
        printf("relaycast_win: publisher sends %s, not forwarded\n", encoding ? encoding : "an unknown stream");
    }
    gst_bin_add(GST_BIN(self->pipeline_), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    if (video) {
        std::lock_guard<std::mutex> lock(self->mutex_);
        GstElement*& kept = low ? self->lowSink_ : self->videoSink_;
        if (!kept) kept = GST_ELEMENT(gst_object_ref(sink));
    }
}

GstFlowReturn PublisherSession::OnSample(GstAppSink* sink, gpointer handle) {
    qjwebrtc::GateScope scope(handle);
    auto* self = scope.Owner<PublisherSession>();
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    if (!self) {
        gst_sample_unref(sample);
        return GST_FLOW_FLUSHING;
    }
    const char kind = GST_OBJECT_NAME(sink)[0];
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (kind == 'v')
            self->hub_->ForwardVideo(map.data, map.size);
        else if (kind == 'l')
            self->hub_->ForwardLowVideo(map.data, map.size);
        else
            self->hub_->ForwardAudio(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

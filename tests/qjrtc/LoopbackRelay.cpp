/*
 * Runs a pipeline with two webrtcbin elements. The push side answers one offer and passes every
 * received RTP packet to appsinks. The play side answers a second offer and feeds those same
 * buffers into appsrcs on send-only transceivers. OnSample joins the two sides: under mutex_ it
 * records time stamps, IDR pictures and per-picture byte counts, then forwards the buffer to the
 * appsrc stored for its kind. Start must run first, and only AnswerPlay creates the send branches.
 * Packets that arrive before that are recorded but not forwarded.
 */
#include "LoopbackRelay.h"

#include "GstWebrtcUtil.h"
#include "WaitUntil.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video-event.h>
#include <gst/webrtc/webrtc.h>
#include <json/json.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <memory>
#include <sstream>

namespace qjtest {

// The envelope is decoded and built here with GLib and jsoncpp, independently of
// the library's own codec.
bool LoopbackRelay::UnwrapEnvelope(const std::string& envelope, std::string* type, std::string* sdp) {
    // The decoded bytes are not checked here. Only the JSON parse below, which also requires an
    // object, decides whether the envelope is accepted.
    gsize len = 0;
    guchar* raw = g_base64_decode(envelope.c_str(), &len);
    std::string json(reinterpret_cast<char*>(raw), len);
    g_free(raw);
    Json::Value root;
    std::istringstream in(json);
    Json::CharReaderBuilder b;
    std::string errs;
    if (!Json::parseFromStream(b, in, &root, &errs) || !root.isObject()) return false;
    *type = root["type"].asString();
    *sdp = root["sdp"].asString();
    return true;
}

std::string LoopbackRelay::WrapEnvelope(const std::string& type, const std::string& sdp) {
    Json::Value root;
    root["sdp"] = sdp;
    root["type"] = type;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    // The text is compact JSON with a trailing newline, and the base64 covers the whole text
    // including that newline.
    std::string json = Json::writeString(w, root) + "\n";
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(json.data()), json.size());
    std::string out = b64;
    g_free(b64);
    return out;
}

namespace {

// Keeps every line except candidate and end-of-candidates lines, matched as line prefixes. getline
// removes each '\n' and the loop puts it back, so CRLF lines keep their '\r'.
std::string StripCandidates(const std::string& sdp) {
    std::string out;
    std::istringstream in(sdp);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("a=candidate", 0) != 0 && line.rfind("a=end-of-candidates", 0) != 0) out += line + "\n";
    return out;
}

// Max-bundle makes all media of a connection share one transport. The element is added to the
// pipeline, which then owns it.
GstElement* NewWebrtc(GstElement* pipeline) {
    GstElement* w = gst_element_factory_make("webrtcbin", nullptr);
    g_object_set(w, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(pipeline), w);
    qjgst::ConfineIce(w);
    return w;
}

// Whether an RTP payload of H.264 (RFC 6184: single NAL unit, STAP-A, or the first
// fragment of an FU-A) holds an IDR slice.
bool PayloadHasIdr(const uint8_t* p, unsigned len) {
    if (len < 1) return false;
    const int type = p[0] & 0x1f;
    if (type == 5) return true;
    // For FU-A, byte 1 is the FU header and 0x80 is its start bit. Only the first fragment of an
    // IDR counts, so a picture split into many fragments is reported once.
    if (type == 28) return len >= 2 && (p[1] & 0x80) && (p[1] & 0x1f) == 5;
    if (type == 24) {
        // For STAP-A, each unit after the one-byte header is a 16-bit big-endian size followed by
        // the NAL. Example: 18 00 02 67 42 00 02 65 88 (len 9). The first unit has size 2 and type
        // 7, which moves at to 5. The second has size 2 and type 5, so the result is true. A zero
        // size, or a size that runs past len, ends the scan with false.
        for (unsigned at = 1; at + 2 < len;) {
            const unsigned size = (p[at] << 8) | p[at + 1];
            at += 2;
            if (size == 0 || at + size > len) return false;
            if ((p[at] & 0x1f) == 5) return true;
            at += size;
        }
    }
    return false;
}

}  // namespace

LoopbackRelay::LoopbackRelay() = default;

// Setting the state to NULL stops the streaming threads before the unref. The unref then releases
// the webrtcbins, appsinks and appsrcs that were added to the pipeline.
LoopbackRelay::~LoopbackRelay() {
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
}

// The receive-only transceivers and the pad-added handler are in place before the pipeline plays.
// This means they exist before any push offer is applied and before any pad can appear.
bool LoopbackRelay::Start() {
    if (!qjgst::EnsureGstInit()) return false;
    pipeline_ = gst_pipeline_new("loopback-relay");
    pushSide_ = NewWebrtc(pipeline_);
    playSide_ = NewWebrtc(pipeline_);
    // Receive side: pre-made receive-only transceivers of our codecs.
    for (bool video : {true, false}) {
        GstCaps* caps = video ? qjgst::NewH264RtpCaps() : qjgst::NewOpusRtpCaps();
        GstWebRTCRTPTransceiver* t = nullptr;
        g_signal_emit_by_name(pushSide_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &t);
        gst_caps_unref(caps);
        // add-transceiver hands back a reference of its own; webrtcbin keeps the transceiver.
        if (t) gst_object_unref(t);
    }
    g_signal_connect(pushSide_, "pad-added", G_CALLBACK(OnPushPad), this);
    return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

// Each incoming source pad of the push side gets its own appsink, and sink pads are ignored. sync
// is off so samples are delivered as soon as they arrive. The appsink is synced with its parent
// because the pipeline may already be PLAYING when the pad appears.
void LoopbackRelay::OnPushPad(GstElement* webrtc, GstPad* pad, gpointer self) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    auto* relay = static_cast<LoopbackRelay*>(self);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    g_object_set(sink, "sync", FALSE, "emit-signals", TRUE, nullptr);
    g_signal_connect(sink, "new-sample", G_CALLBACK(OnSample), relay);
    gst_bin_add(GST_BIN(relay->pipeline_), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* in = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
}

// Runs on each appsink's streaming thread. A packet whose time stamp differs from the last
// recorded one starts a new entry, so videoTs_ and videoBytes_ stay the same length. Example:
// packets of 1200, 1200 and 300 payload bytes at ts 3000, then 900 bytes at ts 6000. This gives
// videoTs_ {3000, 6000} and videoBytes_ {2700, 900}.
GstFlowReturn LoopbackRelay::OnSample(GstElement* sink, gpointer self) {
    auto* relay = static_cast<LoopbackRelay*>(self);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample) return GST_FLOW_EOS;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (buf && gst_rtp_buffer_map(buf, GST_MAP_READ, &rtp)) {
        uint32_t ts = gst_rtp_buffer_get_timestamp(&rtp);
        bool video = gst_rtp_buffer_get_payload_type(&rtp) == qjgst::kH264PayloadType;
        const size_t payloadBytes = gst_rtp_buffer_get_payload_len(&rtp);
        bool idr = video && PayloadHasIdr(static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&rtp)),
                                          gst_rtp_buffer_get_payload_len(&rtp));
        // The map is released before forwarding; the sample still holds the buffer.
        gst_rtp_buffer_unmap(&rtp);
        // Remembers the video appsink for RequestKeyFrame; it stays owned by the pipeline.
        if (video) relay->videoIn_.store(sink);
        {
            std::lock_guard<std::mutex> lock(relay->mutex_);
            auto& list = video ? relay->videoTs_ : relay->audioTs_;
            if (list.empty() || list.back() != ts) {
                list.push_back(ts);
                if (video) relay->videoBytes_.push_back(0);
            }
            if (video) relay->videoBytes_.back() += payloadBytes;
            // Adds one IDR entry per picture, even when several of its packets carry IDR slices.
            if (idr && (relay->idrTs_.empty() || relay->idrTs_.back() != ts)) relay->idrTs_.push_back(ts);
        }
        GstElement* out = (video ? relay->videoOut_ : relay->audioOut_).load();
        // push_buffer takes over the extra reference, so the buffer outlives the sample's unref
        // below. Until AddSendBranch stores an appsrc for this kind, packets are only recorded.
        if (out) gst_app_src_push_buffer(GST_APP_SRC(out), gst_buffer_ref(buf));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Applies the offer as the remote description, then creates and applies an answer. It waits for
// ICE gathering so the answer text carries candidates, then wraps the result. Each step waits up
// to 10000 ms, and any failure returns false without writing an answer. The offer text is stored
// as soon as its type checks out, so it is kept even if a later step fails.
bool LoopbackRelay::Answer(GstElement* webrtc, const std::string& offerEnvelope, std::string* answerEnvelope,
                           bool stripCandidates, std::string* offerText) {
    std::string type, text;
    if (!UnwrapEnvelope(offerEnvelope, &type, &text) || type != "offer") return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        *offerText = text;
    }
    GstWebRTCSessionDescription* offer = qjgst::NewDescription(GST_WEBRTC_SDP_TYPE_OFFER, text);
    if (!offer) return false;
    bool ok = qjgst::SetDescription(webrtc, false, offer, 10000, nullptr);
    gst_webrtc_session_description_free(offer);
    if (!ok) return false;
    GstWebRTCSessionDescription* answer = qjgst::CreateDescription(webrtc, false, 10000, nullptr);
    if (!answer) return false;
    ok = qjgst::SetDescription(webrtc, true, answer, 10000, nullptr);
    gst_webrtc_session_description_free(answer);
    if (!ok) return false;
    // An offer without media sections has no transport to gather for.
    if (text.find("\nm=") != std::string::npos && !qjgst::WaitIceGatheringComplete(webrtc, 10000)) return false;
    std::string local = qjgst::LocalDescriptionText(webrtc);
    // With candidates removed, the remote side has nothing to pair with; UnconnectedPush in the
    // tests relies on this.
    if (stripCandidates) local = StripCandidates(local);
    *answerEnvelope = WrapEnvelope("answer", local);
    return true;
}

bool LoopbackRelay::AnswerPush(const std::string& offerEnvelope, std::string* answerEnvelope, bool stripCandidates) {
    return Answer(pushSide_, offerEnvelope, answerEnvelope, stripCandidates, &pushOffer_);
}

// Links a new appsrc to a requested sink pad of the play side, then makes the transceiver behind
// that pad send-only with the same caps. Retransmission is requested only for audio, and only when
// playAudioRtx_ is set. The appsrc is stored last, so OnSample forwards to it only once it is
// linked and running.
void LoopbackRelay::AddSendBranch(bool video) {
    // An RTP appsrc on a send-only transceiver; only for kinds the play side asked
    // for, since webrtcbin cannot feed a sink pad whose transceiver stays unused.
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    GstCaps* caps = video ? qjgst::NewH264RtpCaps() : qjgst::NewOpusRtpCaps();
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, nullptr);
    gst_bin_add(GST_BIN(pipeline_), src);
    GstPad* sink = gst_element_request_pad_simple(playSide_, "sink_%u");
    GstPad* out = gst_element_get_static_pad(src, "src");
    gst_pad_link(out, sink);
    gst_object_unref(out);
    GObject* t = nullptr;
    g_object_get(sink, "transceiver", &t, nullptr);
    qjgst::ConfigureTransceiver(t, caps, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, !video && playAudioRtx_);
    if (t) g_object_unref(t);
    gst_object_unref(sink);
    gst_caps_unref(caps);
    gst_element_sync_state_with_parent(src);
    (video ? videoOut_ : audioOut_).store(src);
}

// The send branches are made from the offer's m-lines before the offer is applied. That way
// webrtcbin can match each offered section to a sink pad's transceiver.
bool LoopbackRelay::AnswerPlay(const std::string& offerEnvelope, std::string* answerEnvelope) {
    std::string type, text;
    if (!UnwrapEnvelope(offerEnvelope, &type, &text)) return false;
    if (text.find("\nm=video") != std::string::npos) AddSendBranch(true);
    if (text.find("\nm=audio") != std::string::npos) AddSendBranch(false);
    return Answer(playSide_, offerEnvelope, answerEnvelope, false, &playOffer_);
}

// Checks both elements' connection-state through WaitUntil. It is true only when both report
// CONNECTED within the timeout.
bool LoopbackRelay::WaitConnected(int timeoutMs) {
    return WaitUntil(
        [this] {
            for (GstElement* w : {pushSide_, playSide_}) {
                GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
                g_object_get(w, "connection-state", &state, nullptr);
                if (state != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) return false;
            }
            return true;
        },
        timeoutMs);
}

// Returns a copy taken under the lock, so callers can read it while OnSample keeps appending.
std::vector<uint32_t> LoopbackRelay::Timestamps(bool video) {
    std::lock_guard<std::mutex> lock(mutex_);
    return video ? videoTs_ : audioTs_;
}

std::string LoopbackRelay::LastPushOffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pushOffer_;
}

std::string LoopbackRelay::LastPlayOffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return playOffer_;
}

}  // namespace qjtest

namespace qjtest {

std::vector<uint32_t> LoopbackRelay::IdrTimestamps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idrTs_;
}

std::vector<size_t> LoopbackRelay::VideoBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return videoBytes_;
}

// Returns false before OnSample has seen any video, or when the appsink has no sink pad. True only
// means the event was pushed upstream toward the push-side webrtcbin, with all headers requested.
bool LoopbackRelay::RequestKeyFrame() {
    GstElement* sink = videoIn_.load();
    if (!sink) return false;
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    if (!pad) return false;
    // Whether an element upstream claims the event says nothing about the PLI going out;
    // the tests look at what arrives.
    gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(pad);
    return true;
}

}  // namespace qjtest

#include "PeerConnection.h"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "CallbackGate.h"
#include "CreateSdpObserver.h"
#include "GateScope.h"
#include "GstWebrtcUtil.h"
#include "H264Decoder.h"
#include "PeerConnectionObserver.h"
#include "RTCVideoTrack.h"
#include "SetSdpObserver.h"

namespace qjwebrtc {

namespace {

// What a pending create or set call needs when its promise is answered.
struct PendingCall {
    std::shared_ptr<CallbackGate> gate;
    bool offer = false;  // create: offer or answer
    bool local = false;  // set: local or remote
    uint64_t generation = 0;
    CreateSdpObserver* createObserver = nullptr;

    // Filled on the caller's thread and read on webrtcbin's once the promise is answered.
    // The hand-over runs through GStreamer's own locks, which a race checker cannot see;
    // publishing through this flag states the order in our own code.
    void Publish() { ready.store(true, std::memory_order_release); }
    void Take() const { (void)ready.load(std::memory_order_acquire); }

private:
    std::atomic<bool> ready{false};
};

void FreePendingCall(gpointer data) { delete static_cast<PendingCall*>(data); }

// A joining viewer's first packets come in a burst (a key frame, or the relay's held
// group): a jitter buffer that has that many in a row starts at once instead of
// holding the first one for its whole latency. The latency stays what it was, as the
// time a lost packet is waited for.
constexpr guint kFastStartPackets = 2;

// A viewer that cannot show what comes (its start was lost, a packet never came, a
// picture was damaged) asks for a key frame at once rather than waiting for the
// sender's next one, seconds away; again after this long while none has helped. Every
// sender on the way coalesces its own: the relay has the host send a key frame for its
// viewers at most once a second, so one asked for right after a key frame passed (one
// sent while this viewer's link was down) is refused, and the repeat is what counts.
constexpr int64_t kKeyFrameAskIntervalNs = 250ll * 1000 * 1000;

// Receiver reports this often (on average; each interval is drawn from half to one and
// a half times this). A retransmission request goes out at once when the last report
// left room for an early one, else with the next report: with reports a second apart,
// requests waited up to that long while the jitter buffer gives a packet up sooner,
// and at 100 ms a packet lost right after an early request still held the picture up
// for more than 200 ms. A report costs about 150 bytes on the wire: 3 kB/s a viewer.
constexpr guint64 kRtcpIntervalNs = 50ull * 1000 * 1000;
// What the session's reports may take (bit/s), room for one every 50 ms and more.
constexpr gdouble kRtcpBandwidthBps = 100000.0;

// How long the video jitter buffer waits for a missing packet (and asks for it again
// meanwhile) follows the lateness of arriving packets and the round trip of a resend
// (ResendWait.h), checked this often. On a LAN a retransmission comes within a few ms of
// the request, so the wait spans a burst of loss (a WiFi hand-over drops everything for a
// few hundred ms) whose packets all come again when the link returns, instead of giving
// them up and waiting for a key frame; on a busy machine it grows with the lateness.
constexpr int64_t kResendWaitCheckNs = 250ll * 1000 * 1000;
// A missing packet is asked for this long after it should have come (packets of a LAN
// come in order; a little reordering is still waited out).
constexpr gint kRetransmissionDelayMs = 5;
// And again for as long as the packet could still be shown (the jitter buffer's wait, less
// a round trip for the last copy to come), spaced by the round trip the jitter buffer
// measures from request to resend, and at least by one report interval, so that a repeat
// is not made before the request before it has left with a report and had a round trip to
// be answered (a LAN's round trip is a few ms, the wait for a report slot up to 75 ms). A
// sender serves a repeat once its last copy has had its round trip. Given up after four
// tries (200-250 ms), a packet whose copies were lost twice at a tenth lost held its
// picture until a key frame came.
constexpr gint kRetransmissionRetryMs = 50;
constexpr gint kRetransmissionRetriesUntilShown = -1;
// A gap longer than this (an outage) is not asked for packet by packet: the jitter
// buffer starts again from what comes now, and the viewer asks for a key frame. Asked
// for, seconds of old pictures would come back before the new ones, if the sender still
// had them.
constexpr guint kLongestGapRepairedMs = 1000;
// Nothing arrived for this long and packets are missing after it: the link was out (a
// still screen's pictures can be as far apart, but nothing of them goes missing). The
// first packet after it asks for a key frame at once, where the jitter buffer would first wait out its latency for the
// last of the gap's packets, which nobody holds any more (measured after a 12 s outage:
// the request left 390 ms after the link returned, and whatever delayed the key frame
// on its way, a busy host or the relay's limit of one a second, came on top). The key
// frame then waits behind the gap instead, and shows as soon as the gap is given up.
constexpr int64_t kOutageNs = int64_t(kLongestGapRepairedMs) * 1000 * 1000;
// Sound is not sent again: a missing packet is given up soon, and the decoder fills
// its place from the next packet's redundancy or by concealment.
constexpr guint kAudioLatencyMs = 40;

// The viewer checks only a few candidate pairs (its host addresses against the relay's):
// paced at the shortest interval ICE allows (5 ms, against the agent's 20 ms) its checks
// and the nominating one after them take about 20 ms instead of 60.
constexpr guint kCheckPacingMs = 5;

void PaceConnectivityChecks(GstElement* webrtcbin) {
    GObject* ice = nullptr;
    g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
    GObject* agent = nullptr;
    if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "stun-pacing-timer"))
        g_object_set(agent, "stun-pacing-timer", kCheckPacingMs, nullptr);
    if (agent) g_object_unref(agent);
    if (ice) g_object_unref(ice);
}

// Whether the remote description announces ssrc in an audio section.
bool IsAudioSource(GstElement* webrtcbin, guint ssrc) {
    GstWebRTCSessionDescription* remote = nullptr;
    g_object_get(webrtcbin, "remote-description", &remote, nullptr);
    if (!remote) return false;
    bool audio = false;
    for (guint m = 0; remote->sdp && m < gst_sdp_message_medias_len(remote->sdp) && !audio; ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(remote->sdp, m);
        const char* kind = gst_sdp_media_get_media(media);
        if (!kind || strcmp(kind, "audio") != 0) continue;
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            if (attribute->key && attribute->value && strcmp(attribute->key, "ssrc") == 0 &&
                g_ascii_strtoull(attribute->value, nullptr, 10) == ssrc) {
                audio = true;
                break;
            }
        }
    }
    gst_webrtc_session_description_free(remote);
    return audio;
}

bool HasProperty(gpointer object, const char* name) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

// Sums one unsigned field over the remote sources of an RTP session's statistics.
guint64 SumSourceStat(const GstStructure* stats, const char* field) {
    const GValue* sources = stats ? gst_structure_get_value(stats, "source-stats") : nullptr;
    // The session hands its sources over as a GValueArray, which GLib deprecated.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!sources || !G_VALUE_HOLDS(sources, g_value_array_get_type())) return 0;
    GValueArray* array = static_cast<GValueArray*>(g_value_get_boxed(sources));
    guint64 total = 0;
    for (guint i = 0; array && i < array->n_values; ++i) {
        const GstStructure* source = gst_value_get_structure(g_value_array_get_nth(array, i));
        gboolean internal = FALSE;
        guint value = 0;
        if (source && gst_structure_get_boolean(source, "internal", &internal) && !internal &&
            gst_structure_get_uint(source, field, &value))
            total += value;
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return total;
}

std::string ReplyError(GstPromise* promise, GstPromiseResult result) {
    if (result != GST_PROMISE_RESULT_REPLIED) return "no reply from webrtcbin";
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (!reply) return std::string();
    if (gst_structure_has_field(reply, "error")) {
        GError* error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        std::string text = error && error->message ? error->message : "unknown error";
        if (error) g_error_free(error);
        return text;
    }
    return std::string();
}

}  // namespace

PeerConnection::PeerConnection(PeerConnectionObserver* observer, std::string peerAddress)
    : observer_(observer), peerAddress_(std::move(peerAddress)), gate_(std::make_shared<CallbackGate>(this)) {}

PeerConnection::~PeerConnection() {
    // From here on no observer, sink or track call starts, and those under way end
    // before the pipeline goes.
    gate_->Close();
    presenter_.reset();
    KeepSessionFigures();
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        webrtcbin_ = nullptr;
    }
    if (std::shared_ptr<JoinTimeline> timeline = std::atomic_load(&timeline_)) timeline->connectionsOpen.fetch_sub(1);
    if (videoTrack_) videoTrack_->RemoveAllSinks();
    if (GstElement* jitterbuffer = videoJitterBuffer_.exchange(nullptr)) gst_object_unref(jitterbuffer);
}

void* PeerConnection::operator new(std::size_t size) { return ::operator new(size); }

void PeerConnection::operator delete(void* pointer) noexcept { ::operator delete(pointer); }

bool PeerConnection::Start() {
    if (!qjgst::EnsureGstInit()) return false;
    pipeline_ = gst_pipeline_new(nullptr);
    webrtcbin_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline_ || !webrtcbin_) {
        if (webrtcbin_) gst_object_unref(webrtcbin_);
        webrtcbin_ = nullptr;
        return false;
    }
    g_object_set(webrtcbin_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(pipeline_), webrtcbin_);
    // Its offer goes out once gathering has completed. A host whose address is not
    // known may be on this machine: loopback is gathered besides the running
    // interfaces, so that neither a machine whose other interfaces have no carrier nor
    // a host here keeps it waiting.
    qjgst::ConfineIce(webrtcbin_, qjgst::ScopeForPeer(peerAddress_));
    PaceConnectivityChecks(webrtcbin_);
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtcbin_), "rtpbin")) {
        g_signal_connect_data(rtpbin, "new-jitterbuffer", G_CALLBACK(&PeerConnection::OnNewJitterBuffer),
                              CallbackGate::NewHandle(gate_),
                              [](gpointer d, GClosure*) { CallbackGate::FreeHandle(d); }, GConnectFlags(0));
        gst_object_unref(rtpbin);
    }

    g_signal_connect_data(webrtcbin_, "pad-added", G_CALLBACK(&PeerConnection::OnPadAdded),
                          CallbackGate::NewHandle(gate_), [](gpointer d, GClosure*) { CallbackGate::FreeHandle(d); },
                          GConnectFlags(0));
    g_signal_connect_data(webrtcbin_, "notify::ice-gathering-state", G_CALLBACK(&PeerConnection::OnGatheringState),
                          CallbackGate::NewHandle(gate_), [](gpointer d, GClosure*) { CallbackGate::FreeHandle(d); },
                          GConnectFlags(0));
    g_signal_connect_data(webrtcbin_, "notify::connection-state", G_CALLBACK(&PeerConnection::OnConnectionState),
                          CallbackGate::NewHandle(gate_), [](gpointer d, GClosure*) { CallbackGate::FreeHandle(d); },
                          GConnectFlags(0));
    g_signal_connect_data(webrtcbin_, "notify::ice-connection-state",
                          G_CALLBACK(&PeerConnection::OnIceConnectionState), CallbackGate::NewHandle(gate_),
                          [](gpointer d, GClosure*) { CallbackGate::FreeHandle(d); }, GConnectFlags(0));

    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        fprintf(stderr, "qjwebrtc: the peer connection pipeline does not start\n");
        return false;
    }
    return true;
}

bool PeerConnection::AddAudioTransceiver(bool send, bool receive) {
    if (!webrtcbin_ || send || !receive) {
        if (send) fprintf(stderr, "qjwebrtc: sending audio is not offered\n");
        return false;
    }
    // Sound is not sent again (a resent packet would mostly come too late to be
    // played): a gap is filled by the decoder, and nothing waits for a resend.
    GstCaps* caps = qjgst::NewOpusRtpCaps();
    gst_structure_remove_field(gst_caps_get_structure(caps, 0), "rtcp-fb-nack");
    return AddReceiveOnlyTransceiver(caps, false);
}

bool PeerConnection::AddVideoTransceiver(RTCVideoSource* source, bool receive) {
    if (!webrtcbin_ || source || !receive) {
        if (source) fprintf(stderr, "qjwebrtc: sending video is not offered\n");
        return false;
    }
    return AddReceiveOnlyTransceiver(qjgst::NewH264RtpCaps(), true);
}

bool PeerConnection::AddReceiveOnlyTransceiver(GstCaps* caps, bool nack) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtcbin_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                          &transceiver);
    if (transceiver) {
        qjgst::ConfigureTransceiver(G_OBJECT(transceiver), caps, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, nack);
        gst_object_unref(transceiver);
    }
    gst_caps_unref(caps);
    return transceiver != nullptr;
}

void PeerConnection::SetBitrate(unsigned minBps, unsigned startBps, unsigned maxBps) {
    // A receiving connection has nothing to pace; kept for a later sender.
    bitrate_[0] = minBps;
    bitrate_[1] = startBps;
    bitrate_[2] = maxBps;
}

void PeerConnection::SetVideoCodec(const VideoCodec codecs[4]) {
    for (int i = 0; i < 4; ++i) codecs_[i] = codecs ? codecs[i] : VideoCodec::None;
}

void PeerConnection::CreateOffer(CreateSdpObserver* observer) { CreateDescription(true, observer); }

void PeerConnection::CreateAnswer(CreateSdpObserver* observer) { CreateDescription(false, observer); }

void PeerConnection::CreateDescription(bool offer, CreateSdpObserver* observer) {
    if (!webrtcbin_ || !observer) return;
    auto* pending = new PendingCall;
    pending->gate = gate_;
    pending->offer = offer;
    pending->createObserver = observer;
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* call = static_cast<PendingCall*>(data);
            call->Take();
            GstPromiseResult result = gst_promise_wait(promise);  // already answered: returns at once
            std::string error = ReplyError(promise, result);
            GstWebRTCSessionDescription* description = nullptr;
            if (error.empty()) {
                const GstStructure* reply = gst_promise_get_reply(promise);
                if (reply)
                    gst_structure_get(reply, call->offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                                      &description, nullptr);
                if (!description) error = "no description in the reply";
            }
            std::string text;
            if (description) {
                gchar* sdp = gst_sdp_message_as_text(description->sdp);
                text = sdp ? sdp : "";
                g_free(sdp);
                gst_webrtc_session_description_free(description);
            }
            CallbackGate* gate = call->gate.get();
            if (void* owner = gate->Enter()) {
                if (error.empty() && call->offer) static_cast<PeerConnection*>(owner)->Mark(JoinMilestone::kOfferCreated);
                if (error.empty())
                    call->createObserver->OnCreateSdpSuccess(call->offer ? "offer" : "answer", text.c_str());
                else
                    call->createObserver->OnCreateSdpFailure(error.c_str());
                gate->Leave();
            }
            gst_promise_unref(promise);
        },
        pending, FreePendingCall);
    pending->Publish();
    g_signal_emit_by_name(webrtcbin_, offer ? "create-offer" : "create-answer", nullptr, promise);
}

void PeerConnection::SetLocalSdp(const char* type, const char* sdp, SetSdpObserver* observer) {
    SetDescription(true, type, sdp, observer);
}

void PeerConnection::SetRemoteSdp(const char* type, const char* sdp, SetSdpObserver* observer) {
    SetDescription(false, type, sdp, observer);
}

void PeerConnection::SetDescription(bool local, const char* type, const char* sdp, SetSdpObserver* observer) {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation = local ? ++localGeneration_ : ++remoteGeneration_;
        (local ? localObserver_ : remoteObserver_) = observer;
    }
    if (!webrtcbin_) return;
    GstWebRTCSDPType sdpType;
    if (type && strcmp(type, "offer") == 0)
        sdpType = GST_WEBRTC_SDP_TYPE_OFFER;
    else if (type && strcmp(type, "answer") == 0)
        sdpType = GST_WEBRTC_SDP_TYPE_ANSWER;
    else if (type && strcmp(type, "pranswer") == 0)
        sdpType = GST_WEBRTC_SDP_TYPE_PRANSWER;
    else {
        CompleteSetDescription(local, generation, "unknown description type");
        return;
    }
    GstSDPMessage* message = nullptr;
    if (!sdp || gst_sdp_message_new_from_text(sdp, &message) != GST_SDP_OK || !message) {
        if (message) gst_sdp_message_free(message);
        CompleteSetDescription(local, generation, "the SDP text does not parse");
        return;
    }
    // A host elsewhere offers its loopback address too, for viewers on its own machine:
    // from here it leads nowhere, and its pairs would hold up the nomination.
    if (!local && qjgst::ScopeForPeer(peerAddress_) == qjgst::IceScope::kOtherMachine) {
        GstWebRTCSessionDescription* own = nullptr;
        g_object_get(webrtcbin_, "local-description", &own, nullptr);
        if (own && !qjgst::CandidatesAllOnThisMachine(own->sdp)) qjgst::DropLoopbackCandidates(message);
        if (own) gst_webrtc_session_description_free(own);
    }
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(sdpType, message);
    auto* pending = new PendingCall;
    pending->gate = gate_;
    pending->local = local;
    pending->generation = generation;
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* call = static_cast<PendingCall*>(data);
            call->Take();
            std::string error = ReplyError(promise, gst_promise_wait(promise));
            CallbackGate* gate = call->gate.get();
            if (void* owner = gate->Enter()) {
                static_cast<PeerConnection*>(owner)->CompleteSetDescription(call->local, call->generation, error);
                gate->Leave();
            }
            gst_promise_unref(promise);
        },
        pending, FreePendingCall);
    pending->Publish();
    g_signal_emit_by_name(webrtcbin_, local ? "set-local-description" : "set-remote-description", description,
                          promise);
    gst_webrtc_session_description_free(description);
}

void PeerConnection::CompleteSetDescription(bool local, uint64_t generation, const std::string& error) {
    if (!local && error.empty()) {
        Mark(JoinMilestone::kRemoteDescriptionSet);
        // Before the first packet: the session's first report is timed by these too.
        PaceReports();
    }
    // Held across the call so that a newer call cannot retire this observer meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != (local ? localGeneration_ : remoteGeneration_)) return;
    SetSdpObserver* observer = local ? localObserver_ : remoteObserver_;
    if (observer) observer->OnSetSdpComplete(error.c_str());
}

bool PeerConnection::GetLocalSdp(char* buffer, unsigned size) {
    if (!buffer || size == 0) return false;
    buffer[0] = '\0';
    if (!webrtcbin_) return false;
    std::string text = qjgst::LocalDescriptionText(webrtcbin_);
    if (text.empty() || text.size() + 1 > size) return false;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

void PeerConnection::OnGatheringState(GObject* webrtcbin, GParamSpec*, gpointer handle) {
    GateScope scope(handle);
    auto* self = scope.Owner<PeerConnection>();
    if (!self) return;
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtcbin, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (self->gatheringReported_) return;
        self->gatheringReported_ = true;
    }
    self->Mark(JoinMilestone::kGatheringComplete);
    if (self->observer_) self->observer_->OnIceGatheringComplete();
}

void PeerConnection::OnIceConnectionState(GObject* webrtcbin, GParamSpec*, gpointer handle) {
    GateScope scope(handle);
    auto* self = scope.Owner<PeerConnection>();
    if (!self) return;
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtcbin, "ice-connection-state", &state, nullptr);
    // The agent may go from checking straight to completed.
    if (state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED)
        self->Mark(JoinMilestone::kIceConnected);
}

void PeerConnection::SetTimeline(std::shared_ptr<JoinTimeline> timeline) {
    if (timeline) timeline->connectionsOpen.fetch_add(1);
    std::shared_ptr<JoinTimeline> before = std::atomic_exchange(&timeline_, std::move(timeline));
    if (before) before->connectionsOpen.fetch_sub(1);
}

void PeerConnection::Mark(JoinMilestone milestone) {
    if (std::shared_ptr<JoinTimeline> timeline = std::atomic_load(&timeline_)) timeline->Mark(milestone);
}

void PeerConnection::CountAccessUnit(bool keyFrame, const H264Decoder::Result& result) {
    std::shared_ptr<JoinTimeline> timeline = std::atomic_load(&timeline_);
    if (!timeline) return;
    timeline->accessUnits.fetch_add(1);
    if (keyFrame) timeline->keyFrames.fetch_add(1);
    if (result.refused) timeline->decodeErrors.fetch_add(1);
    if (result.held) timeline->heldUnits.fetch_add(1);
    if (result.damaged > 0) timeline->damagedPictures.fetch_add(static_cast<uint64_t>(result.damaged));
}

void PeerConnection::KeepSessionFigures() {
    std::shared_ptr<JoinTimeline> timeline = std::atomic_load(&timeline_);
    if (!timeline || !webrtcbin_) return;
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtcbin_), "rtpbin");
    if (!rtpbin) return;
    GObject* session = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
    if (session) {
        GstStructure* stats = nullptr;
        g_object_get(session, "stats", &stats, nullptr);
        guint nacks = 0;
        if (stats && gst_structure_get_uint(stats, "sent-nack-count", &nacks)) timeline->nacksSent.store(nacks);
        // The session sends a key-frame request as a FIR when the sender offered that.
        timeline->keyFrameRequestsSent.store(SumSourceStat(stats, "sent-pli-count") + SumSourceStat(stats, "sent-fir-count"));
        if (stats) gst_structure_free(stats);
        g_object_unref(session);
    }
    gst_object_unref(rtpbin);
}

void PeerConnection::PaceReports() {
    GstElement* rtpbin = webrtcbin_ ? gst_bin_get_by_name(GST_BIN(webrtcbin_), "rtpbin") : nullptr;
    if (!rtpbin) return;
    GObject* session = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
    if (session) {
        g_object_set(session, "rtcp-min-interval", kRtcpIntervalNs, nullptr);
        // Otherwise the session takes 5 % of the stream's rate as it guesses it, and a
        // receiver's guess is low (64 kbit/s): that share, not the interval above,
        // spaced the reports most of a second apart, and requests for lost packets
        // expired unsent. A value above 1 is bits per second.
        if (HasProperty(session, "rtcp-fraction")) g_object_set(session, "rtcp-fraction", kRtcpBandwidthBps, nullptr);
        g_object_unref(session);
    }
    gst_object_unref(rtpbin);
}

void PeerConnection::OnConnectionState(GObject* webrtcbin, GParamSpec*, gpointer handle) {
    GateScope scope(handle);
    auto* self = scope.Owner<PeerConnection>();
    if (!self) return;
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtcbin, "connection-state", &state, nullptr);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
        self->Mark(JoinMilestone::kDtlsConnected);
        self->PaceReports();
    }
    if (self->observer_) self->observer_->OnConnectionStateChange(static_cast<int>(state));
}

void PeerConnection::OnPadAdded(GstElement*, GstPad* pad, gpointer handle) {
    GateScope scope(handle);
    auto* self = scope.Owner<PeerConnection>();
    if (!self || GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const char* media = s ? gst_structure_get_string(s, "media") : nullptr;
    const char* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    std::string mediaText = media ? media : "";
    std::string encodingText = encoding ? encoding : "";
    if (caps) gst_caps_unref(caps);
    if (mediaText == "video" && encodingText == "H264")
        self->LinkVideo(pad);
    else if (mediaText == "audio" && encodingText == "OPUS")
        self->LinkAudio(pad);
    else {
        // Anything else is received and dropped, so that the stream does not stall.
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(self->pipeline_), sink);
        gst_element_sync_state_with_parent(sink);
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
        fprintf(stderr, "qjwebrtc: dropping a received %s/%s stream\n", mediaText.c_str(), encodingText.c_str());
    }
}

void PeerConnection::LinkVideo(GstPad* pad) {
    if (videoTrack_) return;  // one video track per connection
    GstElement* depay = gst_element_factory_make("rtph264depay", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!depay || !sink) {
        if (depay) gst_object_unref(depay);
        if (sink) gst_object_unref(sink);
        fprintf(stderr, "qjwebrtc: the H.264 depayloader is missing\n");
        return;
    }
    GstCaps* auCaps = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
    g_object_set(sink, "caps", auCaps, "sync", FALSE, "async", FALSE, "max-buffers", 8, "drop", FALSE, nullptr);
    gst_caps_unref(auCaps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &PeerConnection::OnVideoSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, CallbackGate::NewHandle(gate_),
                               &CallbackGate::FreeHandle);

    decoder_ = std::make_unique<H264Decoder>();
    if (!decoder_->Open()) fprintf(stderr, "qjwebrtc: the H.264 decoder does not open\n");
    videoTrack_ = std::make_unique<RTCVideoTrack>("video");
    presenter_ = std::make_unique<PicturePresenter>(videoTrack_.get());

    gst_bin_add_many(GST_BIN(pipeline_), depay, sink, nullptr);
    gst_element_link(depay, sink);
    gst_element_sync_state_with_parent(sink);
    gst_element_sync_state_with_parent(depay);
    GstPad* depayPad = gst_element_get_static_pad(depay, "sink");
    gst_pad_add_probe(depayPad,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                      GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      &PeerConnection::OnVideoPacket, CallbackGate::NewHandle(gate_), &CallbackGate::FreeHandle);
    if (gst_pad_link(pad, depayPad) != GST_PAD_LINK_OK) fprintf(stderr, "qjwebrtc: cannot link the video stream\n");
    gst_object_unref(depayPad);
    if (observer_) observer_->OnAddTrack(videoTrack_.get());
}

void PeerConnection::LinkAudio(GstPad* pad) {
    GstElement* depay = gst_element_factory_make("rtpopusdepay", nullptr);
    GstElement* decode = gst_element_factory_make("opusdec", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
    if (sink) {
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        // No sound server: the sound is still received (and counted), just not played.
        if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
            gst_element_set_state(sink, GST_STATE_NULL);
            gst_object_unref(sink);
            sink = nullptr;
            fprintf(stderr, "qjwebrtc: no PulseAudio output, received sound is not played\n");
        }
    }
    if (!sink) {
        sink = gst_element_factory_make("fakesink", nullptr);
        if (sink) g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    }
    if (!depay || !decode || !convert || !resample || !sink) {
        for (GstElement* e : {depay, decode, convert, resample, sink})
            if (e) gst_object_unref(e);
        fprintf(stderr, "qjwebrtc: the Opus elements are missing\n");
        return;
    }
    // A lost packet is rebuilt from the redundancy the sender put into the next one
    // (in-band FEC), else concealed; neither leaves a hole in the sound.
    g_object_set(decode, "plc", TRUE, nullptr);
    if (HasProperty(decode, "use-inband-fec")) g_object_set(decode, "use-inband-fec", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), depay, decode, convert, resample, sink, nullptr);
    gst_element_link_many(depay, decode, convert, resample, sink, nullptr);
    GstPad* decoded = gst_element_get_static_pad(decode, "src");
    gst_pad_add_probe(decoded, GST_PAD_PROBE_TYPE_BUFFER, &PeerConnection::OnAudioBuffer,
                      CallbackGate::NewHandle(gate_), &CallbackGate::FreeHandle);
    gst_object_unref(decoded);
    for (GstElement* e : {sink, resample, convert, decode, depay}) gst_element_sync_state_with_parent(e);
    GstPad* depayPad = gst_element_get_static_pad(depay, "sink");
    if (gst_pad_link(pad, depayPad) != GST_PAD_LINK_OK) fprintf(stderr, "qjwebrtc: cannot link the audio stream\n");
    gst_object_unref(depayPad);
}

GstFlowReturn PeerConnection::OnVideoSample(GstAppSink* appsink, gpointer handle) {
    GateScope scope(handle);
    auto* self = scope.Owner<PeerConnection>();
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample) return GST_FLOW_EOS;
    if (!self) {
        gst_sample_unref(sample);
        return GST_FLOW_FLUSHING;
    }
    const int64_t arrivalNs = NowNs();
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const GstClockTime streamTime = GST_BUFFER_PTS(buffer);
        const bool keyFrame = H264Decoder::HasSequenceParameterSet(map.data, map.size);
        if (keyFrame && !self->keyFrameSeen_) {
            self->keyFrameSeen_ = true;
            self->Mark(JoinMilestone::kFirstKeyFrame);
        }
        H264Decoder::Result result;
        if (self->unitLoss_.TakeDamaged(GST_BUFFER_PTS(buffer))) {
            // Packets of it never came: not even its parameter sets are read, they may be
            // what went missing.
            self->decoder_->LoseReferences();
            result.held = true;
        } else {
            result = self->decoder_->Decode(map.data, map.size, [self, streamTime, arrivalNs](const I420Frame& picture) {
                if (self->decodedPictures_.fetch_add(1) == 0) self->Mark(JoinMilestone::kFirstPicture);
                // Only pictures shown teach the delay: those held for want of a key frame
                // came late behind a packet given up, not by the link's jitter.
                const int64_t dueNs = GST_CLOCK_TIME_IS_VALID(streamTime)
                                          ? self->playout_.Due(static_cast<int64_t>(streamTime), arrivalNs)
                                          : arrivalNs;
                self->presenter_->Present(picture, dueNs);
            });
        }
        self->CountAccessUnit(keyFrame, result);
        gst_buffer_unmap(buffer, &map);
        // The last good picture stays on screen until a key frame brings new ones (one
        // asked for after an outage is on its way).
        const int64_t outageAsked = self->outageAskedNs_.load();
        if (self->decoder_->WaitingForKeyFrame() && (outageAsked == 0 || NowNs() - outageAsked >= kOutageNs)) {
            if (GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(appsink), "sink")) {
                self->AskForKeyFrame(pad);
                gst_object_unref(pad);
            }
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void PeerConnection::AskForKeyFrame(GstPad* sinkPad) {
    const int64_t now = NowNs();
    if (keyFrameAskedNs_ != 0 && now - keyFrameAskedNs_ < kKeyFrameAskIntervalNs) return;
    keyFrameAskedNs_ = now;
    if (std::shared_ptr<JoinTimeline> timeline = std::atomic_load(&timeline_)) timeline->keyFrameRequests.fetch_add(1);
    // Travels upstream into webrtcbin, whose RTP session sends it as a PLI.
    gst_pad_push_event(sinkPad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

void PeerConnection::OnNewJitterBuffer(GstElement* rtpbin, GstElement* jitterbuffer, guint session, guint ssrc,
                                       gpointer handle) {
    GateScope scope(handle);
    auto* self = scope.Owner<PeerConnection>();
    if (!self) return;
    // The session's reports are there once media arrives: the retransmission requests
    // among them are counted as they leave.
    const std::string reports = "send_rtcp_src_" + std::to_string(session);
    GstPad* sent = self->reportsWatched_.load() ? nullptr : gst_element_get_static_pad(rtpbin, reports.c_str());
    if (sent && !self->reportsWatched_.exchange(true))
        gst_pad_add_probe(sent, GST_PAD_PROBE_TYPE_BUFFER, &PeerConnection::OnReportSent, CallbackGate::NewHandle(self->gate_),
                          &CallbackGate::FreeHandle);
    if (sent) gst_object_unref(sent);
    if (HasProperty(jitterbuffer, "faststart-min-packets"))
        g_object_set(jitterbuffer, "faststart-min-packets", kFastStartPackets, nullptr);
    // Gaps are reported downstream as soon as the jitter buffer gives a packet up: the
    // video decoder then holds, the sound decoder fills in.
    g_object_set(jitterbuffer, "do-lost", TRUE, nullptr);
    if (IsAudioSource(self->webrtcbin_, ssrc)) {
        g_object_set(jitterbuffer, "latency", kAudioLatencyMs, "do-retransmission", FALSE, nullptr);
        return;
    }
    // webrtcbin leaves retransmission off here although the transceiver asks for NACK.
    g_object_set(jitterbuffer, "latency", static_cast<guint>(ResendWait::kStartNs / ResendWait::kMs),
                 "do-retransmission", TRUE, nullptr);
    if (GstElement* before = self->videoJitterBuffer_.exchange(GST_ELEMENT(gst_object_ref(jitterbuffer))))
        gst_object_unref(before);
    if (GstPad* arrivals = gst_element_get_static_pad(jitterbuffer, "sink")) {
        gst_pad_add_probe(arrivals, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          &PeerConnection::OnVideoArrival, CallbackGate::NewHandle(self->gate_),
                          &CallbackGate::FreeHandle);
        gst_object_unref(arrivals);
    }
    if (HasProperty(jitterbuffer, "rtx-delay")) g_object_set(jitterbuffer, "rtx-delay", kRetransmissionDelayMs, nullptr);
    if (HasProperty(jitterbuffer, "max-dropout-time"))
        g_object_set(jitterbuffer, "max-dropout-time", kLongestGapRepairedMs, nullptr);
    if (HasProperty(jitterbuffer, "rtx-min-retry-timeout"))
        g_object_set(jitterbuffer, "rtx-min-retry-timeout", kRetransmissionRetryMs, "rtx-max-retries",
                     kRetransmissionRetriesUntilShown, nullptr);
    // Only packets seen missing are asked for again, not the next one merely expected:
    // a sender that paces a large picture sends its rest a tick later, and a request for
    // it then finds nothing to resend.
    if (HasProperty(jitterbuffer, "rtx-next-seqnum")) g_object_set(jitterbuffer, "rtx-next-seqnum", FALSE, nullptr);
}

GstPadProbeReturn PeerConnection::OnReportSent(GstPad*, GstPadProbeInfo* info, gpointer handle) {
    GateScope scope(handle);
    auto* self = scope.Owner<PeerConnection>();
    std::shared_ptr<JoinTimeline> timeline = self ? std::atomic_load(&self->timeline_) : nullptr;
    if (!timeline) return GST_PAD_PROBE_OK;
    GstMapInfo map;
    GstBuffer* report = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!report || !gst_buffer_map(report, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    // A compound report: packets of 4-byte words, each with its length in its header.
    uint64_t messages = 0;
    for (size_t at = 0; at + 4 <= map.size;) {
        const uint8_t* packet = map.data + at;
        const size_t length = 4 * (size_t((packet[2] << 8) | packet[3]) + 1);
        if ((packet[0] >> 6) != 2 || at + length > map.size) break;
        // Transport feedback (205), generic NACK (format 1).
        if (packet[1] == 205 && (packet[0] & 0x1f) == 1) ++messages;
        at += length;
    }
    gst_buffer_unmap(report, &map);
    if (messages > 0) timeline->nackMessagesSent.fetch_add(messages);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn PeerConnection::OnVideoArrival(GstPad* pad, GstPadProbeInfo* info, gpointer handle) {
    GateScope scope(handle);
    auto* self = scope.Owner<PeerConnection>();
    if (!self) return GST_PAD_PROBE_OK;
    GstBuffer* packet = GST_PAD_PROBE_INFO_BUFFER(info);
    GstBuffer* lastPacket = packet;
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const guint count = gst_buffer_list_length(list);
        packet = count > 0 ? gst_buffer_list_get(list, 0) : nullptr;
        lastPacket = count > 0 ? gst_buffer_list_get(list, count - 1) : nullptr;
    }
    guint8 header[4] = {0, 0, 0, 0}, lastHeader[4] = {0, 0, 0, 0};
    if (!packet || gst_buffer_extract(packet, 0, header, sizeof header) != sizeof header ||
        gst_buffer_extract(lastPacket, 0, lastHeader, sizeof lastHeader) != sizeof lastHeader)
        return GST_PAD_PROBE_OK;
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) self->NoteArrival(gst_buffer_list_get(list, i));
    } else {
        self->NoteArrival(packet);
    }
    const uint16_t sequence = uint16_t((header[2] << 8) | header[3]);
    const int64_t now = NowNs();
    // A silence with packets missing after it: a still screen's pictures are a second
    // apart too, but nothing of them is missing.
    const uint16_t skipped = uint16_t(sequence - self->lastArrivalSequence_ - 1);
    const bool afterOutage = self->lastArrivalNs_ != 0 && now - self->lastArrivalNs_ > kOutageNs && skipped != 0 &&
                             skipped < 0x8000;
    self->lastArrivalNs_ = now;
    self->lastArrivalSequence_ = uint16_t((lastHeader[2] << 8) | lastHeader[3]);
    if (!afterOutage) return GST_PAD_PROBE_OK;
    self->outageAskedNs_.store(now);
    if (std::shared_ptr<JoinTimeline> timeline = std::atomic_load(&self->timeline_)) timeline->keyFrameRequests.fetch_add(1);
    // Upstream from the jitter buffer's input: the RTP session sends it as a PLI, when
    // the request names the payload type whose feedback it may use (from the decoder's
    // side the payload demultiplexer adds that).
    const guint payloadType = header[1] & 0x7f;
    GstEvent* request = gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0);
    gst_structure_set(gst_event_writable_structure(request), "payload", G_TYPE_UINT, payloadType, nullptr);
    gst_pad_push_event(pad, request);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn PeerConnection::OnVideoPacket(GstPad* pad, GstPadProbeInfo* info, gpointer handle) {
    GateScope scope(handle);
    auto* self = scope.Owner<PeerConnection>();
    if (!self) return GST_PAD_PROBE_OK;
    // Buffers and events of the stream come through the depayloader's sink pad one at
    // a time (its stream lock), on the thread that also decodes them.
    uint64_t lost = 0;
    bool gap = false;
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        // The jitter buffer gave up on packets. The next packet shows the gap as well
        // (and counts it), but the sender hears of it sooner this way.
        gap = GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_DOWNSTREAM && gst_event_has_name(event, "GstRTPPacketLost");
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        self->Mark(JoinMilestone::kFirstPacket);
        lost = self->MissingBefore(GST_PAD_PROBE_INFO_BUFFER(info));
        self->FollowResendWait(GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        self->Mark(JoinMilestone::kFirstPacket);
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
            lost += self->MissingBefore(gst_buffer_list_get(list, i));
            self->FollowResendWait(gst_buffer_list_get(list, i));
        }
    }
    if (lost > 0) {
        if (std::shared_ptr<JoinTimeline> timeline = std::atomic_load(&self->timeline_))
            timeline->lostPackets.fetch_add(lost);
    }
    if (lost == 0 && !gap) return GST_PAD_PROBE_OK;
    if (self->decoder_) self->decoder_->LoseReferences();
    // The gap an outage left was asked for when the link came back: the key frame is
    // on its way behind it (asked again, the relay would send its group a second time).
    // Should that key frame be lost too, the pictures held for want of it ask again once
    // the outage's request is that old.
    const int64_t outageAsked = self->outageAskedNs_.load();
    if (outageAsked != 0 && NowNs() - outageAsked < kOutageNs) return GST_PAD_PROBE_OK;
    // What the lost packet belonged to cannot be shown: ask now, not only once the
    // next picture has been held.
    self->AskForKeyFrame(pad);
    return GST_PAD_PROBE_OK;
}

uint32_t PeerConnection::MissingBefore(GstBuffer* packet) {
    GstMapInfo map;
    if (!gst_buffer_map(packet, &map, GST_MAP_READ)) return 0;
    // The depayloader gives a unit the time of its packets.
    const uint32_t lost = unitLoss_.Packet(map.data, map.size, GST_BUFFER_PTS(packet));
    gst_buffer_unmap(packet, &map);
    return lost;
}

void PeerConnection::NoteArrival(GstBuffer* packet) {
    // The time the receiving element gave the packet as it read it: the jitter buffer
    // reckons the packet's lateness from the same.
    const GstClockTime at = GST_BUFFER_DTS_IS_VALID(packet) ? GST_BUFFER_DTS(packet) : GST_BUFFER_PTS(packet);
    guint8 header[4];
    if (!GST_CLOCK_TIME_IS_VALID(at) || GST_BUFFER_FLAG_IS_SET(packet, GST_RTP_BUFFER_FLAG_RETRANSMISSION) ||
        gst_buffer_extract(packet, 0, header, sizeof header) != sizeof header || (header[0] >> 6) != 2)
        return;
    const uint16_t sequence = uint16_t((header[2] << 8) | header[3]);
    std::lock_guard<std::mutex> lock(arrivalsMutex_);
    arrivals_[sequence % arrivals_.size()] = {true, sequence, static_cast<int64_t>(at)};
}

void PeerConnection::FollowResendWait(GstBuffer* packet) {
    // Resent packets are late for their loss, not for the machine; they were never noted.
    guint8 header[4];
    if (GST_BUFFER_PTS_IS_VALID(packet) && gst_buffer_extract(packet, 0, header, sizeof header) == sizeof header) {
        const uint16_t sequence = uint16_t((header[2] << 8) | header[3]);
        Arrival arrival;
        {
            std::lock_guard<std::mutex> lock(arrivalsMutex_);
            arrival = arrivals_[sequence % arrivals_.size()];
        }
        if (arrival.known && arrival.sequence == sequence)
            resendWait_.Arrived(NowNs(), arrival.atNs - static_cast<int64_t>(GST_BUFFER_PTS(packet)));
    }
    const int64_t now = NowNs();
    if (now - resendWaitCheckedNs_ < kResendWaitCheckNs) return;
    resendWaitCheckedNs_ = now;
    GstElement* jitterbuffer = videoJitterBuffer_.load();
    if (!jitterbuffer) return;
    // Handed on outside the jitter buffer's lock: its statistics and its wait take it.
    GstStructure* stats = nullptr;
    g_object_get(jitterbuffer, "stats", &stats, nullptr);
    guint64 roundTrip = 0;
    if (stats && gst_structure_get_uint64(stats, "rtx-rtt", &roundTrip)) resendWait_.RoundTrip(static_cast<int64_t>(roundTrip));
    if (stats) gst_structure_free(stats);
    const int64_t wait = resendWait_.WaitNs(now);
    if (wait == resendWaitNs_) return;
    resendWaitNs_ = wait;
    g_object_set(jitterbuffer, "latency", static_cast<guint>(wait / ResendWait::kMs), nullptr);
    fprintf(stderr, "qjwebrtc: a missing video packet is waited for %lld ms (packets up to %lld ms late, resent in %lld ms)\n",
            static_cast<long long>(wait / ResendWait::kMs), static_cast<long long>(resendWait_.LatenessNs(now) / ResendWait::kMs),
            static_cast<long long>(resendWait_.RoundTripNs() / ResendWait::kMs));
}

GstPadProbeReturn PeerConnection::OnAudioBuffer(GstPad*, GstPadProbeInfo*, gpointer handle) {
    GateScope scope(handle);
    if (auto* self = scope.Owner<PeerConnection>()) self->audioBuffers_.fetch_add(1);
    return GST_PAD_PROBE_OK;
}

}  // namespace qjwebrtc

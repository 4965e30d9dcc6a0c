#include "PeerConnection.h"

#include <gst/app/gstappsink.h>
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
};

void FreePendingCall(gpointer data) { delete static_cast<PendingCall*>(data); }

// A joining viewer's first packets come in a burst (a key frame, or the relay's held
// group): a jitter buffer that has that many in a row starts at once instead of
// holding the first one for its whole latency. The latency stays what it was, as the
// time a lost packet is waited for.
constexpr guint kFastStartPackets = 2;

// A viewer whose pictures decode to nothing (its start was lost or damaged on the way,
// or a key frame later on) asks for a key frame rather than waiting for the sender's
// next one, seconds away; again after this long while none has helped. Every sender on
// the way coalesces its own.
constexpr int64_t kKeyFrameAskIntervalNs = 500ll * 1000 * 1000;
// Units in a row without a picture, once pictures came, before it asks: half a second.
constexpr int kUnitsWithoutPictureBeforeAsking = 10;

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

void OnNewJitterBuffer(GstElement*, GstElement* jitterbuffer, guint, guint, gpointer) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(jitterbuffer), "faststart-min-packets"))
        g_object_set(jitterbuffer, "faststart-min-packets", kFastStartPackets, nullptr);
    // Only packets seen missing are asked for again, not the next one merely expected:
    // a sender that paces a large picture sends its rest a tick later, and a request for
    // it then finds nothing to resend.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(jitterbuffer), "rtx-next-seqnum"))
        g_object_set(jitterbuffer, "rtx-next-seqnum", FALSE, nullptr);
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
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        webrtcbin_ = nullptr;
    }
    if (videoTrack_) videoTrack_->RemoveAllSinks();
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
        g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(&OnNewJitterBuffer), nullptr);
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
    return AddReceiveOnlyTransceiver(qjgst::NewOpusRtpCaps());
}

bool PeerConnection::AddVideoTransceiver(RTCVideoSource* source, bool receive) {
    if (!webrtcbin_ || source || !receive) {
        if (source) fprintf(stderr, "qjwebrtc: sending video is not offered\n");
        return false;
    }
    return AddReceiveOnlyTransceiver(qjgst::NewH264RtpCaps());
}

bool PeerConnection::AddReceiveOnlyTransceiver(GstCaps* caps) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtcbin_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                          &transceiver);
    if (transceiver) {
        qjgst::ConfigureTransceiver(G_OBJECT(transceiver), caps, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, true);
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
            std::string error = ReplyError(promise, gst_promise_wait(promise));
            CallbackGate* gate = call->gate.get();
            if (void* owner = gate->Enter()) {
                static_cast<PeerConnection*>(owner)->CompleteSetDescription(call->local, call->generation, error);
                gate->Leave();
            }
            gst_promise_unref(promise);
        },
        pending, FreePendingCall);
    g_signal_emit_by_name(webrtcbin_, local ? "set-local-description" : "set-remote-description", description,
                          promise);
    gst_webrtc_session_description_free(description);
}

void PeerConnection::CompleteSetDescription(bool local, uint64_t generation, const std::string& error) {
    if (!local && error.empty()) Mark(JoinMilestone::kRemoteDescriptionSet);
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
    std::atomic_store(&timeline_, std::move(timeline));
}

void PeerConnection::Mark(JoinMilestone milestone) {
    if (std::shared_ptr<JoinTimeline> timeline = std::atomic_load(&timeline_)) timeline->Mark(milestone);
}

void PeerConnection::CountAccessUnit(bool keyFrame, bool refused) {
    std::shared_ptr<JoinTimeline> timeline = std::atomic_load(&timeline_);
    if (!timeline) return;
    timeline->accessUnits.fetch_add(1);
    if (keyFrame) timeline->keyFrames.fetch_add(1);
    if (refused) timeline->decodeErrors.fetch_add(1);
}

void PeerConnection::OnConnectionState(GObject* webrtcbin, GParamSpec*, gpointer handle) {
    GateScope scope(handle);
    auto* self = scope.Owner<PeerConnection>();
    if (!self) return;
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtcbin, "connection-state", &state, nullptr);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
        self->Mark(JoinMilestone::kDtlsConnected);
        // Receiver reports every second: the sender (the relay) takes a receiver that
        // stays silent for a few intervals as gone.
        if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtcbin), "rtpbin")) {
            GObject* session = nullptr;
            g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
            if (session) {
                g_object_set(session, "rtcp-min-interval", static_cast<guint64>(1000000000ull), nullptr);
                g_object_unref(session);
            }
            gst_object_unref(rtpbin);
        }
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

    gst_bin_add_many(GST_BIN(pipeline_), depay, sink, nullptr);
    gst_element_link(depay, sink);
    gst_element_sync_state_with_parent(sink);
    gst_element_sync_state_with_parent(depay);
    GstPad* depayPad = gst_element_get_static_pad(depay, "sink");
    gst_pad_add_probe(depayPad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      &PeerConnection::OnFirstVideoPacket, CallbackGate::NewHandle(gate_), &CallbackGate::FreeHandle);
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
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        RTCVideoTrack* track = self->videoTrack_.get();
        const bool keyFrame = H264Decoder::HasSequenceParameterSet(map.data, map.size);
        if (keyFrame && !self->keyFrameSeen_) {
            self->keyFrameSeen_ = true;
            self->Mark(JoinMilestone::kFirstKeyFrame);
        }
        const int decoded = self->decoder_->Decode(map.data, map.size, [self, track](const I420Frame& picture) {
            if (self->decodedPictures_.fetch_add(1) == 0) self->Mark(JoinMilestone::kFirstPicture);
            track->Deliver(picture);
        });
        self->CountAccessUnit(keyFrame, decoded < 0);
        gst_buffer_unmap(buffer, &map);
        self->unitsWithoutPicture_ = decoded > 0 ? 0 : self->unitsWithoutPicture_ + 1;
        if (self->unitsWithoutPicture_ > 0 &&
            (self->decodedPictures_.load() == 0 || self->unitsWithoutPicture_ >= kUnitsWithoutPictureBeforeAsking))
            self->AskForKeyFrame(appsink);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void PeerConnection::AskForKeyFrame(GstAppSink* sink) {
    const int64_t now = JoinTimeline::NowNs();
    if (keyFrameAskedNs_ != 0 && now - keyFrameAskedNs_ < kKeyFrameAskIntervalNs) return;
    keyFrameAskedNs_ = now;
    // Travels upstream into webrtcbin, whose RTP session sends it as a PLI.
    GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(sink), "sink");
    if (!pad) return;
    gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(pad);
}

GstPadProbeReturn PeerConnection::OnFirstVideoPacket(GstPad*, GstPadProbeInfo*, gpointer handle) {
    GateScope scope(handle);
    if (auto* self = scope.Owner<PeerConnection>()) self->Mark(JoinMilestone::kFirstPacket);
    // One packet says when the stream began; the probe is not needed after it.
    return GST_PAD_PROBE_REMOVE;
}

GstPadProbeReturn PeerConnection::OnAudioBuffer(GstPad*, GstPadProbeInfo*, gpointer handle) {
    GateScope scope(handle);
    if (auto* self = scope.Owner<PeerConnection>()) self->audioBuffers_.fetch_add(1);
    return GST_PAD_PROBE_OK;
}

}  // namespace qjwebrtc

// Shared webrtcbin recipes of the system. Every WebRTC end of the system (the
// push/play library, the relay, the viewer's player) uses these so that they agree
// on payload types and stay on loopback under QJ_LOOPBACK_ONLY=1.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <string>

namespace qjgst {

// Payload types all ends use. With Opus elsewhere (e.g. 97) webrtcbin hands 97 to
// the H.264 retransmission stream and audio never arrives.
constexpr int kH264PayloadType = 96;
constexpr int kRtxPayloadType = 97;
// A push's second, low-rate H.264 track (to the relay only).
constexpr int kH264LowPayloadType = 98;
constexpr int kOpusPayloadType = 111;
constexpr int kVideoClockRate = 90000;
constexpr int kAudioClockRate = 48000;

// Initialises GStreamer once per process (any thread, any number of calls) and
// checks that webrtcbin and the elements around it exist. False when they do not.
bool EnsureGstInit();

// RTP caps of our H.264 stream: payload 96, 90 kHz, packetization-mode 1,
// profile-level-id 42e01f, NACK feedback. For codec preferences and appsrc caps.
// Caller owns the caps.
GstCaps* NewH264RtpCaps();
// RTP caps of our Opus stream: payload 111, 48 kHz stereo, in-band FEC (the encoder
// puts a coarse copy of each packet into the next, which a receiver that lost the
// first decodes instead), NACK feedback.
GstCaps* NewOpusRtpCaps();
// Caps of H.264 access units in Annex-B form as an encoder hands them over. The
// level keeps a payloader happy when profile-level-id is fixed downstream.
GstCaps* NewH264AnnexBCaps();
// Caps of Opus packets, 48 kHz stereo.
GstCaps* NewOpusCaps();

// Which local addresses a connection gathers on. Under QJ_LOOPBACK_ONLY=1 every scope
// is 127.0.0.1 alone.
enum class IceScope {
    // The agent's own choice: the running interfaces, loopback left out. With none of
    // them (only interfaces without carrier: a bridge whose ports are down, a cable
    // pulled out) it finds no address at all, and its gathering never completes.
    kNetwork,
    // 127.0.0.1 only: the peer runs on this machine, and the connection must not depend
    // on any other interface being there, up or plugged in.
    kThisMachine,
    // The running interfaces and 127.0.0.1 besides: a peer anywhere, this machine
    // included; gathering ends whatever the other interfaces' state.
    kAnyPeer,
    // The running interfaces alone: a peer on another machine, reached over them. A
    // loopback candidate would only add pairs that never answer, and a peer behind a
    // NAT router answers on a pair found during the checks, which ICE nominates only
    // once every pair of higher priority has failed: seconds later. 127.0.0.1 only when
    // no interface runs, so that gathering still ends.
    kOtherMachine,
};

// The scope for a peer reached at this address: kThisMachine for a loopback address,
// kOtherMachine for any other, kAnyPeer when it is not known (empty or not an address).
IceScope ScopeForPeer(const std::string& address);

// Applies the ICE recipe to a webrtcbin before any offer or remote description:
// ICE-TCP off, UPnP off, and the local addresses of the scope; with 127.0.0.1 only,
// exactly one host candidate (127.0.0.1) appears. False when the ICE agent cannot be
// reached.
bool ConfineIce(GstElement* webrtcbin, IceScope scope = IceScope::kNetwork);

// For a connection confined to kNetwork that learns where its peer is only from the
// answer: fixes its local addresses before gathering starts (before the local
// description is set): kThisMachine for a peer on this machine, else kAnyPeer. Nothing
// to do under QJ_LOOPBACK_ONLY=1 (true).
bool ScopeIceToPeer(GstElement* webrtcbin, bool peerOnThisMachine);

// True when the description carries candidates and every one of them is a loopback
// address (127.0.0.0/8, ::1): the peer runs on this machine.
bool CandidatesAllOnThisMachine(const GstSDPMessage* sdp);

// Removes every candidate at a loopback address from the description; how many went.
int DropLoopbackCandidates(GstSDPMessage* sdp);

// Sets codec preferences, direction and NACK on a transceiver. caps may be null.
void ConfigureTransceiver(GObject* transceiver, GstCaps* caps, int direction, bool nack);

// Emits create-offer (offer true) or create-answer and waits at most timeoutMs on
// the caller's thread. The description is the caller's to free
// (gst_webrtc_session_description_free); nullptr with a reason in error on failure.
GstWebRTCSessionDescription* CreateDescription(GstElement* webrtcbin, bool offer, int timeoutMs, std::string* error);

// Sets a local or remote description and waits at most timeoutMs for webrtcbin to
// accept it. desc stays the caller's. False with webrtcbin's reason in error.
bool SetDescription(GstElement* webrtcbin, bool local, GstWebRTCSessionDescription* desc, int timeoutMs,
                    std::string* error);

// A description of the given type from SDP text; nullptr when the text does not parse.
GstWebRTCSessionDescription* NewDescription(GstWebRTCSDPType type, const std::string& sdpText);

// The SDP text of a description.
std::string DescriptionText(const GstWebRTCSessionDescription* desc);

// Waits on the caller's thread until webrtcbin's ice-gathering-state is complete,
// at most timeoutMs. Never call on webrtcbin's own threads. False on time-out.
bool WaitIceGatheringComplete(GstElement* webrtcbin, int timeoutMs);

// The SDP text of webrtcbin's local (or remote) description, candidates included as
// gathered so far; empty when there is none.
std::string LocalDescriptionText(GstElement* webrtcbin);
std::string RemoteDescriptionText(GstElement* webrtcbin);

// Names for logs: "new", "checking", "connected", ... of the GstWebRTC enums.
const char* IceConnectionStateName(int state);
const char* PeerConnectionStateName(int state);

}  // namespace qjgst

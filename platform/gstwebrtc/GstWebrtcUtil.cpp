/*
 * Gathers the GStreamer and webrtcbin steps of a peer connection: a one-time check of GStreamer
 * and the elements needed, fixed RTP and encoded caps for H.264 and Opus, and control over which
 * local addresses the libnice agent behind webrtcbin offers. It also filters and inspects
 * "candidate" attributes in SDP, and creates or sets descriptions synchronously. Those signal
 * calls go through GstPromiseWaiter, so they block only the caller, up to a time limit.
 * WaitIceGatheringComplete polls the gathering state between change notifications. NewDescription
 * and DescriptionText convert between SDP text and session descriptions.
 */
#include "GstWebrtcUtil.h"

#include "GstPromiseWaiter.h"
#include "NetPolicy.h"

#include <gst/webrtc/webrtc.h>
#include <gio/gio.h>
#include <nice/agent.h>
#include <nice/interfaces.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace qjgst {

bool EnsureGstInit() {
    // Evaluated once per process; later calls return the first result, including a failure.
    static bool ok = [] {
        GError* err = nullptr;
        if (!gst_init_check(nullptr, nullptr, &err)) {
            if (err) g_error_free(err);
            return false;
        }
        // Any one missing factory makes the whole check false.
        for (const char* name : {"webrtcbin", "appsrc", "appsink", "rtph264pay", "rtpopuspay"}) {
            GstElementFactory* f = gst_element_factory_find(name);
            if (!f) return false;
            gst_object_unref(f);
        }
        return true;
    }();
    return ok;
}

GstCaps* NewH264RtpCaps() {
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
                               "H264", "payload", G_TYPE_INT, kH264PayloadType, "clock-rate", G_TYPE_INT,
                               kVideoClockRate, "packetization-mode", G_TYPE_STRING, "1", "profile-level-id",
                               G_TYPE_STRING, "42e01f", "rtcp-fb-nack", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-nack-pli",
                               G_TYPE_BOOLEAN, TRUE, nullptr);
}

GstCaps* NewOpusRtpCaps() {
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name", G_TYPE_STRING,
                               "OPUS", "payload", G_TYPE_INT, kOpusPayloadType, "clock-rate", G_TYPE_INT,
                               kAudioClockRate, "encoding-params", G_TYPE_STRING, "2", "useinbandfec", G_TYPE_STRING,
                               "1", "rtcp-fb-nack", G_TYPE_BOOLEAN, TRUE, nullptr);
}

GstCaps* NewH264AnnexBCaps() {
    return gst_caps_from_string(
        "video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline,level=(string)3.1");
}

GstCaps* NewOpusCaps() {
    return gst_caps_from_string("audio/x-opus,rate=48000,channels=2,channel-mapping-family=0");
}

namespace {

// The libnice agent behind webrtcbin's ICE object; the caller drops both references.
NiceAgent* TakeNiceAgent(GstElement* webrtcbin, GObject** ice) {
    *ice = nullptr;
    // The getter adds a reference to the ICE object, which the caller releases.
    g_object_get(webrtcbin, "ice-agent", ice, nullptr);
    if (!*ice) return nullptr;
    NiceAgent* agent = nullptr;
    // The "agent" property is read only when this ICE class has it; otherwise the result is null
    // while *ice is still set.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(*ice), "agent")) g_object_get(*ice, "agent", &agent, nullptr);
    return agent;
}

bool AddLocalAddress(NiceAgent* agent, const char* text) {
    NiceAddress addr;
    nice_address_init(&addr);
    return nice_address_set_from_string(&addr, text) && nice_agent_add_local_address(agent, &addr);
}

// The addresses of a scope beyond the agent's own choice; nothing for kNetwork.
bool AddScopeAddresses(NiceAgent* agent, IceScope scope) {
    if (NetPolicy::LoopbackOnly() || scope == IceScope::kThisMachine) return AddLocalAddress(agent, "127.0.0.1");
    if (scope == IceScope::kNetwork) return true;
    // Once any address is given the agent takes those alone: the ones it would take
    // itself go first.
    GList* addresses = nice_interfaces_get_local_ips(FALSE);
    bool any = false;
    // The add runs for every address; any only records whether at least one succeeded.
    for (GList* it = addresses; it; it = it->next) any = AddLocalAddress(agent, static_cast<const char*>(it->data)) || any;
    g_list_free_full(addresses, g_free);
    if (scope == IceScope::kOtherMachine && any) return true;
    // Reached for kAnyPeer, or for kOtherMachine when no address could be added; the result then
    // depends on this add alone.
    return AddLocalAddress(agent, "127.0.0.1");
}

bool IsLoopbackText(const char* text) {
    // Null or unparsable text, "" included, counts as not loopback.
    GInetAddress* address = text ? g_inet_address_new_from_string(text) : nullptr;
    const bool loopback = address && g_inet_address_get_is_loopback(address);
    if (address) g_object_unref(address);
    return loopback;
}

// The address field of an "a=candidate:" value (foundation component transport
// priority address port typ ...); empty when it has none.
std::string CandidateAddress(const char* value) {
    gchar** fields = g_strsplit(value, " ", 6);
    std::string address = g_strv_length(fields) >= 6 ? fields[4] : "";
    g_strfreev(fields);
    return address;
}

}  // namespace

bool ConfineIce(GstElement* webrtcbin, IceScope scope) {
    GObject* ice = nullptr;
    NiceAgent* agent = TakeNiceAgent(webrtcbin, &ice);
    // With no ICE object there is nothing to confine and no reference to drop.
    if (!ice) return false;
    // Each property is set only where this ICE class has it: TCP candidates are turned off and UDP
    // on.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp")) g_object_set(ice, "ice-tcp", FALSE, nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-udp")) g_object_set(ice, "ice-udp", TRUE, nullptr);
    // A missing agent makes the result false, even though the ICE settings above were applied.
    bool ok = agent != nullptr;
    if (agent) {
        g_object_set(agent, "upnp", FALSE, nullptr);
        ok = AddScopeAddresses(agent, scope);
        g_object_unref(agent);
    }
    g_object_unref(ice);
    return ok;
}

IceScope ScopeForPeer(const std::string& address) {
    GInetAddress* parsed = address.empty() ? nullptr : g_inet_address_new_from_string(address.c_str());
    // An empty or unparsable address gives kAnyPeer, the widest scope short of kNetwork.
    if (!parsed) return IceScope::kAnyPeer;
    const bool loopback = g_inet_address_get_is_loopback(parsed);
    g_object_unref(parsed);
    return loopback ? IceScope::kThisMachine : IceScope::kOtherMachine;
}

int DropLoopbackCandidates(GstSDPMessage* sdp) {
    if (!sdp) return 0;
    int dropped = 0;
    for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
        GstSDPMedia* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, m));
        // Walks backwards, so removing attribute a does not shift the attributes still to be
        // visited.
        for (guint a = gst_sdp_media_attributes_len(media); a-- > 0;) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            if (!attribute->key || std::strcmp(attribute->key, "candidate") != 0 || !attribute->value) continue;
            // A candidate with fewer than six fields has an empty address and is kept.
            if (!IsLoopbackText(CandidateAddress(attribute->value).c_str())) continue;
            gst_sdp_media_remove_attribute(media, a);
            ++dropped;
        }
    }
    return dropped;
}

bool ScopeIceToPeer(GstElement* webrtcbin, bool peerOnThisMachine) {
    // Confined to 127.0.0.1 already.
    if (NetPolicy::LoopbackOnly()) return true;
    GObject* ice = nullptr;
    NiceAgent* agent = TakeNiceAgent(webrtcbin, &ice);
    bool ok = agent != nullptr;
    if (agent) {
        ok = AddScopeAddresses(agent, peerOnThisMachine ? IceScope::kThisMachine : IceScope::kAnyPeer);
        g_object_unref(agent);
    }
    if (ice) g_object_unref(ice);
    return ok;
}

// Any candidate that is not loopback, one with no address field included, makes the result false.
bool CandidatesAllOnThisMachine(const GstSDPMessage* sdp) {
    if (!sdp) return false;
    bool any = false;
    for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, m);
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            if (!attribute->key || std::strcmp(attribute->key, "candidate") != 0 || !attribute->value) continue;
            if (!IsLoopbackText(CandidateAddress(attribute->value).c_str())) return false;
            any = true;
        }
    }
    // false when there were no candidates at all, so an SDP without any never counts as local.
    return any;
}

void ConfigureTransceiver(GObject* transceiver, GstCaps* caps, int direction, bool nack) {
    if (!transceiver) return;
    // Without caps, the transceiver's codec preferences are left unchanged.
    if (caps) g_object_set(transceiver, "codec-preferences", caps, nullptr);
    g_object_set(transceiver, "direction", direction, "do-nack", nack ? TRUE : FALSE, nullptr);
}

namespace {

struct GatherWait {
    std::mutex m;
    std::condition_variable cv;
};

void OnGatheringNotify(GObject*, GParamSpec*, gpointer data) {
    auto* wait = static_cast<std::shared_ptr<GatherWait>*>(data);
    std::lock_guard<std::mutex> lock((*wait)->m);
    (*wait)->cv.notify_all();
}

void FreeGatherWait(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<GatherWait>*>(data); }

bool GatheringComplete(GstElement* webrtcbin) {
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtcbin, "ice-gathering-state", &state, nullptr);
    return state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
}

std::string PropertyDescriptionText(GstElement* webrtcbin, const char* property) {
    GstWebRTCSessionDescription* desc = nullptr;
    g_object_get(webrtcbin, property, &desc, nullptr);
    if (!desc) return {};
    std::string text = DescriptionText(desc);
    gst_webrtc_session_description_free(desc);
    return text;
}

}  // namespace

bool WaitIceGatheringComplete(GstElement* webrtcbin, int timeoutMs) {
    auto wait = std::make_shared<GatherWait>();
    // The handler gets its own shared_ptr copy, which FreeGatherWait deletes on disconnect, so
    // GatherWait lives as long as the handler can run.
    gulong id = g_signal_connect_data(webrtcbin, "notify::ice-gathering-state", G_CALLBACK(OnGatheringNotify),
                                      new std::shared_ptr<GatherWait>(wait), FreeGatherWait, GConnectFlags(0));
    // The property is read without our lock held: webrtcbin may notify while holding
    // its own lock, and the getter takes that lock. The short wait covers a notify
    // that slips in between a read and the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool done = GatheringComplete(webrtcbin);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        {
            std::unique_lock<std::mutex> lock(wait->m);
            // Wakes on a notify or after at most 20 ms, never past the deadline, then reads the
            // state again outside the lock.
            wait->cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
        }
        done = GatheringComplete(webrtcbin);
    }
    // Disconnects before wait goes out of scope; the handler's copy keeps GatherWait alive until
    // then.
    g_signal_handler_disconnect(webrtcbin, id);
    // false when gathering did not complete before timeoutMs ran out.
    return done;
}

std::string LocalDescriptionText(GstElement* webrtcbin) {
    return PropertyDescriptionText(webrtcbin, "local-description");
}

std::string RemoteDescriptionText(GstElement* webrtcbin) {
    return PropertyDescriptionText(webrtcbin, "remote-description");
}

GstWebRTCSessionDescription* CreateDescription(GstElement* webrtcbin, bool offer, int timeoutMs, std::string* error) {
    GstPromiseWaiter waiter;
    // No options structure is passed, so webrtcbin uses its defaults.
    g_signal_emit_by_name(webrtcbin, offer ? "create-offer" : "create-answer", nullptr, waiter.Promise());
    std::string err;
    const GstStructure* reply = waiter.Wait(timeoutMs, &err);
    GstWebRTCSessionDescription* desc = nullptr;
    // For a boxed type, gst_structure_get hands back a copy, so the caller frees the returned
    // description.
    if (reply) gst_structure_get(reply, offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
    // A reply without an "offer" or "answer" field gives no waiter error, so a fixed reason is
    // filled in.
    if (!desc && error) *error = err.empty() ? std::string("no description in the reply") : err;
    return desc;
}

bool SetDescription(GstElement* webrtcbin, bool local, GstWebRTCSessionDescription* desc, int timeoutMs,
                    std::string* error) {
    GstPromiseWaiter waiter;
    g_signal_emit_by_name(webrtcbin, local ? "set-local-description" : "set-remote-description", desc,
                          waiter.Promise());
    std::string err;
    // Any reply that is not an error counts as success, an empty one included.
    if (waiter.Wait(timeoutMs, &err)) return true;
    if (error) *error = err;
    return false;
}

GstWebRTCSessionDescription* NewDescription(GstWebRTCSDPType type, const std::string& sdpText) {
    if (sdpText.empty()) return nullptr;
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new(&sdp);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdpText.data()),
                                     static_cast<guint>(sdpText.size()), sdp) != GST_SDP_OK) {
        gst_sdp_message_free(sdp);
        return nullptr;
    }
    // On success the description takes the parsed message, so sdp is not freed here.
    return gst_webrtc_session_description_new(type, sdp);
}

std::string DescriptionText(const GstWebRTCSessionDescription* desc) {
    if (!desc || !desc->sdp) return {};
    gchar* t = gst_sdp_message_as_text(desc->sdp);
    std::string text = t ? t : "";
    g_free(t);
    return text;
}

const char* IceConnectionStateName(int state) {
    static const char* const names[] = {"new", "checking", "connected", "completed", "failed", "disconnected", "closed"};
    // The state is used as an index; anything outside 0 to 6 gives "unknown".
    return state >= 0 && state < 7 ? names[state] : "unknown";
}

const char* PeerConnectionStateName(int state) {
    static const char* const names[] = {"new", "connecting", "connected", "disconnected", "failed", "closed"};
    // Likewise, anything outside 0 to 5 gives "unknown".
    return state >= 0 && state < 6 ? names[state] : "unknown";
}

}  // namespace qjgst

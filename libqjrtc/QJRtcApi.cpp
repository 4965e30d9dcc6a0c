// The C boundary: argument conversion and the three callback adapters. The host's
// strings are copied at entry; what the host receives is a heap copy valid for the
// duration of its callback.
#include "QJRtcApi.h"

#include "qjconn/QJRtc.h"
#include "qjconn/StatuManager.h"
#include "qjconn/SwapSdp.h"
#include "utils/DiagnosticLog.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char* HeapCopy(const std::string& s) {
    char* copy = static_cast<char*>(std::malloc(s.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, s.data(), s.size());
    copy[s.size()] = '\0';
    return copy;
}

void callCallbackStatu(CallbackStatu cb, int peer, int code, char* msg, void* user) { cb(peer, code, msg, user); }

int callCallbackSwapSDP(CallbackSwapSDP cb, char* offer, char** answer, void* user) { return cb(offer, answer, user); }

int callCallbackPacket(CallbackPacket cb, void* data, int len, void* user) { return cb(data, len, user); }

// go_call_c_swapSDP: the host's swap callback as the connection's swap function.
qjrtc::SwapFunction SwapAdapter(CallbackSwapSDP swap, void* user) {
    return [swap, user](const std::string& offer, std::string* answer, std::string* error) {
        char* copy = HeapCopy(offer);
        if (!copy) {
            *error = "out of memory";
            return false;
        }
        char* slot = nullptr;
        int r = callCallbackSwapSDP(swap, copy, &slot, user);
        std::free(copy);
        if (r != 0) {
            *error = slot ? slot : "";
            return false;
        }
        // A callback that claims success without an answer fails the opening
        // cleanly instead of reading through a null pointer.
        if (!slot) {
            *error = "";
            return false;
        }
        *answer = slot;
        return true;
    };
}

qjrtc::QJPacketCallback PacketAdapter(CallbackPacket cb, void* user) {
    if (!cb) return nullptr;
    return [cb, user](const uint8_t* data, int len, uint32_t) {
        // Never NULL, also for an empty payload.
        void* copy = std::malloc(len > 0 ? static_cast<size_t>(len) : 1);
        if (!copy) return true;  // drop this one packet, keep reading
        if (len > 0) std::memcpy(copy, data, static_cast<size_t>(len));
        int r = callCallbackPacket(cb, copy, len, user);
        std::free(copy);
        return r >= 0;
    };
}

qjrtc::SwapFunction HttpSwap(const char* url) {
    std::string target = url ? url : "";
    return [target](const std::string& offer, std::string* answer, std::string* error) {
        return qjrtc::Http_SwapSDP(target, offer, answer, error);
    };
}

}  // namespace

extern "C" {

int QJRtcInit(char* url, QJRtcBool audio, QJRtcBool video) {
    return qjrtc::OpenPush(HttpSwap(url), audio != 0, video != 0);
}

int QJRtcInit2(CallbackSwapSDP swap, QJRtcBool audio, QJRtcBool video, void* user) {
    if (!swap) return -1;
    return qjrtc::OpenPush(SwapAdapter(swap, user), audio != 0, video != 0);
}

static int OpenPlayer(const qjrtc::SwapFunction& swap, CallbackPacket video, CallbackPacket audio, void* user) {
    if (!video) qjrtc::DiagnosticLog::Print("Disable Video track\n");
    if (!audio) qjrtc::DiagnosticLog::Print("Disable Audio track\n");
    return qjrtc::OpenPlay(swap, PacketAdapter(video, user), PacketAdapter(audio, user));
}

int QJRtcInitPlayer(char* url, CallbackPacket video, CallbackPacket audio, void* user) {
    return OpenPlayer(HttpSwap(url), video, audio, user);
}

int QJRtcInitPlayer2(CallbackSwapSDP swap, CallbackPacket video, CallbackPacket audio, void* user) {
    if (!swap) return -1;
    return OpenPlayer(SwapAdapter(swap, user), video, audio, user);
}

void QJRtcRegistStatusListener(CallbackStatu cb, void* user) {
    if (!cb) return;
    qjrtc::statuManager().RegistRtcStatuListener([cb, user](int peer, int code, const std::string& msg) {
        char* copy = HeapCopy(msg);
        if (!copy) return;
        callCallbackStatu(cb, peer, code, copy, user);
        std::free(copy);
    });
}

void QJRtcUninit(int id) { qjrtc::Uninit(id); }

int QJWriteAudio(int id, void* data, int len, int64_t duration) {
    return qjrtc::WritePacket(id, data, len, duration, qjrtc::Track::kAudio);
}

int QJWriteVideo(int id, void* data, int len, int64_t duration) {
    return qjrtc::WritePacket(id, data, len, duration, qjrtc::Track::kVideo);
}

int QJWriteVideoLow(int id, void* data, int len, int64_t duration) {
    return qjrtc::WritePacket(id, data, len, duration, qjrtc::Track::kVideoLow);
}

}  // extern "C"

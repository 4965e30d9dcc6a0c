/* The C interface of libqjrtc: push (publish) one H.264 and one Opus stream to a
 * WebRTC peer, or play (subscribe to) a remote one, with the SDP exchanged through
 * a host callback or an HTTP POST, connections kept by numeric id and state
 * reported by numeric code. */
#ifndef QJRTC_API_H
#define QJRTC_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QJRTC_EXPORT __declspec(dllexport)
#else
#define QJRTC_EXPORT __attribute__((visibility("default")))
#endif

/* A bool at the boundary is one byte: 0 false, anything else true. */
typedef unsigned char QJRtcBool;

/* Status report: peer = connection id (0 before the opening call added it), code
 * from QJRtcStatus, msg valid only during the call. */
typedef void (*CallbackStatu)(int peer, int code, char* msg, void* user);
/* SDP exchange: offer is the local offer envelope (valid during the call); put the
 * answer envelope into *answer (NULL on entry; it must stay valid until the
 * callback returns, the library copies it and never frees it). 0 = success; on
 * failure a text left in *answer is the error text. */
typedef int (*CallbackSwapSDP)(char* offer, char** answer, void* user);
/* One received RTP payload (never NULL, valid during the call). A negative result
 * stops reading that track. */
typedef int (*CallbackPacket)(void* data, int len, void* user);

enum QJRtcStatus {
    QJRTC_PLAY_READ_VIDEO_ERROR = -100,
    QJRTC_PLAY_READ_AUDIO_ERROR = -101,
    QJRTC_PLAY_SWAP_ERROR = -105,
    QJRTC_PLAY_FAILED = -106,
    QJRTC_PLAY_DISCONNECTED = -107,
    QJRTC_PLAY_CLOSED = -108,
    QJRTC_PLAY_CONNECTING = 100,
    QJRTC_PLAY_CONNECTED = 101,
    QJRTC_PUSH_WRITE_VIDEO_ERROR = -201,
    QJRTC_PUSH_WRITE_AUDIO_ERROR = -202,
    QJRTC_PUSH_SWAP_ERROR = -205,
    QJRTC_PUSH_FAILED = -206,
    QJRTC_PUSH_DISCONNECTED = -207,
    QJRTC_PUSH_CLOSED = -208,
    QJRTC_PUSH_CONNECTING = 200,
    QJRTC_PUSH_CONNECTED = 201,
    /* The remote peer of a push asked for a key frame (a viewer joined or lost
     * pictures): the next video sample should be an IDR. Informational, never a state
     * change; at most one per 300 ms per connection. */
    QJRTC_PUSH_KEY_FRAME_REQUEST = 210,
    /* The same for the low-rate video (QJWriteVideoLow). */
    QJRTC_PUSH_LOW_KEY_FRAME_REQUEST = 211
};

/* Opening calls return the connection id (1 or more) or -1. */
QJRTC_EXPORT int QJRtcInit(char* url, QJRtcBool audio, QJRtcBool video);
QJRTC_EXPORT int QJRtcInit2(CallbackSwapSDP swap, QJRtcBool audio, QJRtcBool video, void* user);
QJRTC_EXPORT int QJRtcInitPlayer(char* url, CallbackPacket video, CallbackPacket audio, void* user);
QJRTC_EXPORT int QJRtcInitPlayer2(CallbackSwapSDP swap, CallbackPacket video, CallbackPacket audio, void* user);
/* One listener for the whole library; a later call replaces it. NULL is ignored. */
QJRTC_EXPORT void QJRtcRegistStatusListener(CallbackStatu cb, void* user);
QJRTC_EXPORT void QJRtcUninit(int id);
/* 0 queued, -1 no such connection (or closed meanwhile), -2 not started,
 * -3 no track of that kind. Blocks while 6 packets of that kind wait. */
QJRTC_EXPORT int QJWriteAudio(int id, void* data, int len, int64_t duration);
QJRTC_EXPORT int QJWriteVideo(int id, void* data, int len, int64_t duration);
/* A push with video also offers a second, low-rate H.264 track (its own SSRC), for
 * receivers whose link cannot take the first; nothing is sent on it until written. */
QJRTC_EXPORT int QJWriteVideoLow(int id, void* data, int len, int64_t duration);

#ifdef __cplusplus
}
#endif

#endif /* QJRTC_API_H */

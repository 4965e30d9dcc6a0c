// How many times longer waits on webrtcbin's work may take in a build instrumented by a
// sanitizer, whose code runs several times slower. A process's first connection makes
// its DTLS key there, which alone took 9 s of a 10 s step on a busy machine. Free of
// GStreamer's headers, so that a program that only waits for such work can use it; the
// tests stretch their bounds by the same factor (tests/support/SanitizerRuntime.h).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QJ_INSTRUMENTED_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QJ_INSTRUMENTED_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define QJ_INSTRUMENTED_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QJ_INSTRUMENTED_TSAN 1
#endif
#endif

namespace qjgst {

constexpr int kInstrumentedSlowDown =
#if defined(QJ_INSTRUMENTED_TSAN)
    5;
#elif defined(QJ_INSTRUMENTED_ASAN)
    2;
#else
    1;
#endif

}  // namespace qjgst

// How many times longer waits on webrtcbin's work may take in a build instrumented by a
// sanitizer, whose code runs several times slower. A process's first connection makes
// its DTLS key there, which alone took 9 s of a 10 s step on a busy machine. Free of
// GStreamer's headers, so that a program that only waits for such work can use it.
#pragma once

namespace qjgst {

constexpr int kInstrumentedSlowDown =
#if defined(__SANITIZE_THREAD__)
    5;
#elif defined(__SANITIZE_ADDRESS__)
    2;
#else
    1;
#endif

}  // namespace qjgst

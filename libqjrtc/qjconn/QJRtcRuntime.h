// What the library's connections share: GStreamer, the private main-loop thread
// that builds and tears down pipelines, and the time limits of the blocking calls.
#pragma once

#include <functional>

#include "InstrumentedSlowDown.h"

namespace qjrtc {

// Each step of an opening call (build, offer, descriptions) waits at most this.
constexpr int kStepTimeoutMs = 10000 * qjgst::kInstrumentedSlowDown;
// Local ICE gathering (loopback: a few ms; all interfaces: a few seconds).
constexpr int kGatheringTimeoutMs = 10000 * qjgst::kInstrumentedSlowDown;
constexpr int kCloseTimeoutMs = 5000 * qjgst::kInstrumentedSlowDown;
// A report that must precede the opening call's result waits at most this.
constexpr int kReportWaitMs = 5000 * qjgst::kInstrumentedSlowDown;

class QJRtcRuntime {
public:
    // Created on first use; lives to process end.
    static QJRtcRuntime& Instance();

    // Initialises GStreamer and starts the loop thread; false when webrtcbin is missing.
    bool Ready();
    // Runs fn on the loop thread and waits at most timeoutMs for it; false when the
    // wait ran out (fn still runs, and the process does not end before it finished).
    bool RunSync(std::function<void()> fn, int timeoutMs);
    // Waits until no work handed to the loop thread is under way any more, at most
    // timeoutMs; false when some still is.
    bool WaitForWork(int timeoutMs);

private:
    QJRtcRuntime();
    // Makes the end of the process wait for work still under way on the loop thread.
    static void GuardProcessExit();
    struct Impl;
    Impl* impl_;
};

}  // namespace qjrtc

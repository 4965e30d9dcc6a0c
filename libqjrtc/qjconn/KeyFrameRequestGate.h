// Turns the remote peer's key-frame requests on a push connection's video track into
// status reports (QJRTC_PUSH_KEY_FRAME_REQUEST, or QJRTC_PUSH_LOW_KEY_FRAME_REQUEST for
// the low-rate track), at most one per window. webrtcbin answers a received
// PLI or FIR with an upstream force-key-unit event towards the video appsrc; a probe on
// that appsrc's source pad sees it on a webrtcbin thread, so a request only queues a
// report and never waits on the host.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace qjrtc {

class QJPeerConnection;

class KeyFrameRequestGate {
public:
    // A relay forwards one request per viewer that joins; one key frame answers them all.
    static constexpr int64_t kWindowNs = 300 * 1000 * 1000;

    static constexpr int kVideoCode = 210;
    static constexpr int kLowVideoCode = 211;

    explicit KeyFrameRequestGate(QJPeerConnection* owner, int code = kVideoCode, int64_t windowNs = kWindowNs);

    // Watches the source pad of the video appsrc; the probe keeps the gate alive for as
    // long as it stays on the pad. False when the pad is missing.
    static bool Attach(const std::shared_ptr<KeyFrameRequestGate>& gate, GstElement* appsrc);

    // The connection is closing: later requests report nothing and the owner is never
    // touched again. Called by the close operation before the connection can go away.
    void Detach();

    // One request seen at nowNs (monotonic). True when it was reported; false when it
    // fell into the window of the last report, the connection has no id yet, or it is
    // closing.
    bool Request(int64_t nowNs);

private:
    static GstPadProbeReturn OnUpstreamEvent(GstPad* pad, GstPadProbeInfo* info, gpointer data);

    std::mutex mutex_;
    QJPeerConnection* owner_;
    const int code_;
    const int64_t windowNs_;
    bool reported_ = false;
    int64_t lastReportNs_ = 0;
};

}  // namespace qjrtc

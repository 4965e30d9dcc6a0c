#include "QJPeerConnection.h"

#include "QJRtcRuntime.h"
#include "StatuManager.h"

#include "../utils/DiagnosticLog.h"


namespace qjrtc {

QJPeerConnection::QJPeerConnection(bool push) : isPush(push) {}

QJPeerConnection::~QJPeerConnection() { Close(); }

void QJPeerConnection::AddThread(std::thread t) {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    threads_.push_back(std::move(t));
}

bool QJPeerConnection::StartReader(const std::function<std::thread()>& start) {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    if (aborted.load()) return false;
    threads_.push_back(start());
    return true;
}

void QJPeerConnection::Close() {
    if (closed_.exchange(true)) return;
    {
        // Taken so that no reader can be added once aborted is visible.
        std::lock_guard<std::mutex> lock(threadsMutex_);
        started.store(false);
        aborted.store(true);
    }
    // The probe may outlive this object (the teardown can time out); it must not reach it.
    if (keyFrames) keyFrames->Detach();
    if (lowKeyFrames) lowKeyFrames->Detach();
    if (chanA) chanA->Close();
    if (chanV) chanV->Close();
    if (chanVLow) chanVLow->Close();
    iceConnected.Release();

    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        threads.swap(threads_);
    }
    for (std::thread& t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();  // a packet callback closing its own connection; it ends on return
        else if (t.joinable())
            t.join();
    }

    GstElement* pipe = pipeline;
    GstElement* bin = webrtc;
    GstElement* srcV = trackV.exchange(nullptr);
    GstElement* srcVLow = trackVLow.exchange(nullptr);
    GstElement* srcA = trackA.exchange(nullptr);
    pipeline = webrtc = nullptr;
    std::vector<gulong> ids;
    ids.swap(signalIds);
    if (pipe) {
        auto teardown = [pipe, bin, srcV, srcVLow, srcA, ids] {
            for (gulong id : ids)
                if (bin && g_signal_handler_is_connected(bin, id)) g_signal_handler_disconnect(bin, id);
            if (gst_element_set_state(pipe, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
                DiagnosticLog::Print("cannot close peerConnection: state change failed\n");
            if (srcV) gst_object_unref(srcV);
            if (srcVLow) gst_object_unref(srcVLow);
            if (srcA) gst_object_unref(srcA);
            if (bin) gst_object_unref(bin);
            gst_object_unref(pipe);
        };
        // Teardown never runs on webrtcbin's threads; the loop thread does it.
        if (!QJRtcRuntime::Instance().RunSync(teardown, kCloseTimeoutMs))
            DiagnosticLog::Print("cannot close peerConnection: teardown timed out\n");
    }
    // A record whose peer connection was never created has nothing to report.
    if (pipe) PopError(__pool_id.load(), isPush ? -208 : -108, "closed");
}

}  // namespace qjrtc

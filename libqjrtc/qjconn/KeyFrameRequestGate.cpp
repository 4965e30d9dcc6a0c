#include "KeyFrameRequestGate.h"

#include "QJPeerConnection.h"
#include "StatuManager.h"
#include "TimeUtil.h"

#include <gst/video/video-event.h>


namespace qjrtc {

KeyFrameRequestGate::KeyFrameRequestGate(QJPeerConnection* owner, int code, int64_t windowNs)
    : owner_(owner), code_(code), windowNs_(windowNs) {}

bool KeyFrameRequestGate::Attach(const std::shared_ptr<KeyFrameRequestGate>& gate, GstElement* appsrc) {
    GstPad* pad = appsrc ? gst_element_get_static_pad(appsrc, "src") : nullptr;
    if (!pad) return false;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &KeyFrameRequestGate::OnUpstreamEvent,
                      new std::shared_ptr<KeyFrameRequestGate>(gate),
                      [](gpointer data) { delete static_cast<std::shared_ptr<KeyFrameRequestGate>*>(data); });
    gst_object_unref(pad);
    return true;
}

GstPadProbeReturn KeyFrameRequestGate::OnUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && gst_video_event_is_force_key_unit(event))
        (*static_cast<std::shared_ptr<KeyFrameRequestGate>*>(data))->Request(NowNs());
    // appsrc has no use for the event either way; it goes on as before.
    return GST_PAD_PROBE_OK;
}

void KeyFrameRequestGate::Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    owner_ = nullptr;
}

bool KeyFrameRequestGate::Request(int64_t nowNs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!owner_ || owner_->aborted.load()) return false;
    // Before the opening call returned nobody can tell whose request it is.
    const int id = owner_->__pool_id.load();
    if (id <= 0) return false;
    if (reported_ && nowNs - lastReportNs_ < windowNs_) return false;
    reported_ = true;
    lastReportNs_ = nowNs;
    // Queued only: the delivery thread hands it to the host.
    PopStatu(id, code_, "key frame request");
    return true;
}

}  // namespace qjrtc

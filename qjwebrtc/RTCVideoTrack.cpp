/*
 * The attached sinks sit in one vector guarded by one mutex, which Deliver holds while calling
 * each sink.
 */
#include "RTCVideoTrack.h"

#include <algorithm>

#include "RTCVideoSink.h"

namespace qjwebrtc {

RTCVideoTrack::RTCVideoTrack(std::string id) : id_(std::move(id)) { sinks_.reserve(4); }

void RTCVideoTrack::AddSink(RTCVideoSink* sink) {
    if (!sink) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Null and an already attached sink are ignored, so each sink gets each picture once.
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void RTCVideoTrack::RemoveSink(RTCVideoSink* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void RTCVideoTrack::Deliver(const I420Frame& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With the mutex held, OnFrame must not call AddSink or RemoveSink of this track.
    for (RTCVideoSink* sink : sinks_) sink->OnFrame(frame);
}

void RTCVideoTrack::RemoveAllSinks() {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.clear();
}

}  // namespace qjwebrtc

// A viewer inside the test process, straight on qjwebrtc (no Qt): offers to receive
// video and audio, takes the relay's answer, and counts decoded pictures that match
// the TestPattern, with the time each arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CreateSdpObserver.h"
#include "PeerConnection.h"
#include "PeerConnectionFactory.h"
#include "PeerConnectionObserver.h"
#include "RTCVideoSink.h"
#include "RTCVideoTrack.h"
#include "SetSdpObserver.h"
#include "TestPattern.h"
#include "TimeUtil.h"

namespace relaytest {

class InProcessViewer : public qjwebrtc::PeerConnectionObserver,
                        public qjwebrtc::CreateSdpObserver,
                        public qjwebrtc::SetSdpObserver,
                        public qjwebrtc::RTCVideoSink {
public:
    explicit InProcessViewer(qjwebrtc::PeerConnectionFactory* factory) {
        raw_ = factory->CreatePeerConnection(this);
        connection_.reset(raw_);
    }
    ~InProcessViewer() override { Close(); }

    void Close() {
        std::unique_ptr<qjwebrtc::PeerConnection> gone;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            gone = std::move(connection_);
        }
        gone.reset();
    }

    // Starts the offer; WaitOffer returns it (or the answer of AnswerOffer) with its
    // candidates.
    bool Offer() {
        if (!connection_) return false;
        connection_->AddVideoTransceiver(nullptr, true);
        connection_->AddAudioTransceiver(false, true);
        connection_->CreateOffer(this);
        return true;
    }

    bool WaitOffer(std::string* sdp, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return gathered_; })) return false;
        std::vector<char> buffer(20480);
        if (!connection_ || !connection_->GetLocalSdp(buffer.data(), static_cast<unsigned>(buffer.size())))
            return false;
        *sdp = buffer.data();
        return true;
    }

    // Answers a sending peer's offer instead of offering: receive-only transceivers are
    // made first, so that the answer takes what is offered and sends nothing.
    bool AnswerOffer(const std::string& offer, std::string* answer, int timeoutMs) {
        if (!connection_) return false;
        connection_->AddVideoTransceiver(nullptr, true);
        answeredAt_ = NowNs();
        connection_->SetRemoteSdp("offer", offer.c_str(), this);
        connection_->CreateAnswer(this);
        return WaitOffer(answer, timeoutMs);
    }

    void Answer(const std::string& sdp) {
        answeredAt_ = NowNs();
        connection_->SetRemoteSdp("answer", sdp.c_str(), this);
    }

    bool WaitState(int state, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state_ == state; });
    }

    bool WaitMatched(uint64_t count, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return matched_ >= count; });
    }

    uint64_t Matched() {
        std::lock_guard<std::mutex> lock(mutex_);
        return matched_;
    }
    // Every decoded picture, matching or not.
    uint64_t Decoded() {
        std::lock_guard<std::mutex> lock(mutex_);
        return decoded_;
    }
    int Width() {
        std::lock_guard<std::mutex> lock(mutex_);
        return width_;
    }
    int Height() {
        std::lock_guard<std::mutex> lock(mutex_);
        return height_;
    }
    // Nanoseconds from the answer to the first matching picture, or -1.
    int64_t FirstPictureNs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return firstAt_ ? firstAt_ - answeredAt_ : -1;
    }
    // (picture number, arrival ns) of the matching pictures so far.
    std::vector<std::pair<uint32_t, int64_t>> Arrivals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }
    // Counts what the connection's video went through (loss, requests) from now on.
    void SetTimeline(std::shared_ptr<qjwebrtc::JoinTimeline> timeline) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connection_) connection_->SetTimeline(std::move(timeline));
    }
    uint64_t AudioBuffers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connection_ ? connection_->AudioBuffers() : 0;
    }

    void OnConnectionStateChange(int state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
        changed_.notify_all();
    }
    void OnIceGatheringComplete() override {
        std::lock_guard<std::mutex> lock(mutex_);
        gathered_ = true;
        changed_.notify_all();
    }
    void OnAddTrack(qjwebrtc::RTCVideoTrack* track) override { track->AddSink(this); }
    void OnRemoveTrack(qjwebrtc::RTCVideoTrack* track) override { track->RemoveSink(this); }
    void OnCreateSdpSuccess(const char* type, const char* sdp) override {
        // Called on a library thread: the connection is alive while the callback runs.
        raw_->SetLocalSdp(type, sdp, this);
    }
    void OnCreateSdpFailure(const char*) override {}
    void OnSetSdpComplete(const char*) override {}
    void OnFrame(const I420Frame& f) override {
        uint32_t number = 0;
        bool match = TestPattern::Match(f.y, f.u, f.v, f.strideY, f.strideU, f.strideV, f.width, f.height, &number);
        int64_t now = NowNs();
        std::lock_guard<std::mutex> lock(mutex_);
        width_ = f.width;
        height_ = f.height;
        ++decoded_;
        if (!match) return;
        ++matched_;
        if (!firstAt_) firstAt_ = now;
        if (arrivals_.size() < 100000) arrivals_.emplace_back(number, now);
        changed_.notify_all();
    }

private:
    std::unique_ptr<qjwebrtc::PeerConnection> connection_;
    qjwebrtc::PeerConnection* raw_ = nullptr;  // for callbacks, which run only while it lives
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gathered_ = false;
    int state_ = 0;
    uint64_t matched_ = 0;
    uint64_t decoded_ = 0;
    int width_ = 0;
    int height_ = 0;
    int64_t answeredAt_ = 0;
    int64_t firstAt_ = 0;
    std::vector<std::pair<uint32_t, int64_t>> arrivals_;
};

}  // namespace relaytest

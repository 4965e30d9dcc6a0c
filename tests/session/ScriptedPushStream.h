// Stands in for the host's push stream where the tests need to script it: offers a
// fixed SDP once created, reports itself connected once the host hands it the relay's
// answer (as the real stream does), and, when asked, produces a grey 320x240 picture
// and 10 ms of silence every 20 ms on a thread of its own, joined on destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostPushStream.h"

namespace sessiontest {

// What the tests read back; outlives every stream made with it.
struct PushStreamRecord {
    std::mutex lock;
    std::vector<std::string> answers;
    std::vector<ShareSource> videoSources;
    int audioSource = -1;
    std::atomic<bool> produceFrames{false};
    // While set, a change of source (a SetVideoSource after the first) is held, as a
    // capture that is slow to stop and start holds it on a busy machine.
    std::atomic<bool> holdChanges{false};
    std::atomic<int> framesSent{0};

    std::vector<std::string> Answers() {
        std::lock_guard<std::mutex> guard(lock);
        return answers;
    }
    std::vector<ShareSource> VideoSources() {
        std::lock_guard<std::mutex> guard(lock);
        return videoSources;
    }
};

class ScriptedPushStream : public HostPushStream {
public:
    static constexpr const char* kOffer = "v=0 scripted push offer";

    ScriptedPushStream(RtcStreamCallback* callback, PushStreamRecord* record) : callback_(callback), record_(record) {
        luma_.assign(320 * 240, 128);
        chroma_.assign(160 * 120, 128);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedPushStream() override {
        {
            std::lock_guard<std::mutex> guard(wakeLock_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void SetAudioSource(int source) override {
        std::lock_guard<std::mutex> guard(record_->lock);
        record_->audioSource = source;
    }
    void SetVideoSource(const ShareSource& source) override {
        if (sourcesSet_++ > 0)
            while (record_->holdChanges.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> guard(record_->lock);
        record_->videoSources.push_back(source);
    }
    void SetRemoteAnswer(const std::string& sdp) override {
        {
            std::lock_guard<std::mutex> guard(record_->lock);
            record_->answers.push_back(sdp);
        }
        {
            std::lock_guard<std::mutex> guard(wakeLock_);
            answered_ = true;
        }
        wake_.notify_all();
    }

private:
    void Run() {
        callback_->OnOffer(kOffer);
        std::unique_lock<std::mutex> lock(wakeLock_);
        bool reported = false;
        while (!stopping_) {
            if (answered_ && !reported) {
                reported = true;
                lock.unlock();
                callback_->OnConnected();
                lock.lock();
            }
            if (record_->produceFrames) {
                lock.unlock();
                Produce();
                lock.lock();
            }
            wake_.wait_for(lock, std::chrono::milliseconds(20));
        }
        lock.unlock();
        if (reported) callback_->OnDisconnected();
    }

    void Produce() {
        I420Frame frame;
        frame.y = luma_.data();
        frame.u = chroma_.data();
        frame.v = chroma_.data();
        frame.strideY = 320;
        frame.strideU = 160;
        frame.strideV = 160;
        frame.width = 320;
        frame.height = 240;
        callback_->OnVideoFrame(frame);
        const float* planes[2] = {silence_, silence_};
        callback_->OnAudio(planes, 480);
        ++record_->framesSent;
    }

    RtcStreamCallback* callback_;
    PushStreamRecord* record_;
    std::vector<uint8_t> luma_;
    std::vector<uint8_t> chroma_;
    float silence_[480] = {};
    std::mutex wakeLock_;
    int sourcesSet_ = 0;  // the host thread's
    std::condition_variable wake_;
    bool stopping_ = false;
    bool answered_ = false;
    std::thread thread_;
};

}  // namespace sessiontest

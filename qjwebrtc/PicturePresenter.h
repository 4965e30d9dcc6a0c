// Hands decoded pictures to a video track at the times the playout delay gives them,
// on a thread of its own, so that the decoding thread goes on reading the stream (and
// noticing what is missing from it) while a picture waits for its time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "I420Frame.h"

namespace qjwebrtc {

class RTCVideoTrack;

class PicturePresenter {
public:
    explicit PicturePresenter(RTCVideoTrack* track);
    ~PicturePresenter();  // pictures still waiting are dropped
    PicturePresenter(const PicturePresenter&) = delete;
    PicturePresenter& operator=(const PicturePresenter&) = delete;

    // Shows the picture at dueNs (monotonic), after every picture handed over before it;
    // at once, on the calling thread, when it is due and none waits.
    void Present(const I420Frame& picture, int64_t dueNs);

private:
    struct Waiting {
        int64_t dueNs = 0;
        int width = 0, height = 0;
        std::vector<uint8_t> planes;  // Y, then U, then V, each without padding
    };
    void Run();
    static void Show(RTCVideoTrack* track, const Waiting& picture);

    // More waiting than this (a delay far beyond the stream's pace): the oldest goes now.
    static constexpr size_t kMostWaiting = 24;

    RTCVideoTrack* const track_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Waiting> waiting_;
    std::vector<std::vector<uint8_t>> spare_;  // planes of pictures shown, for reuse
    bool showing_ = false;                     // the thread hands one out now
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qjwebrtc

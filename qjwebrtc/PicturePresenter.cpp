/*
 * Present either hands a picture straight to the track on the calling thread or copies its planes
 * into a packed buffer queued in due order. Run, on the presenter's own thread, sleeps until the
 * front entry is due, shows it outside the lock and keeps its buffer for reuse. mutex_ guards the
 * queue, the spare buffers and both flags. wake_ serves every direction: a new entry, stopping,
 * and room in a full queue.
 */
#include "PicturePresenter.h"

#include <chrono>
#include <cstring>

#include "RTCVideoTrack.h"
#include "TimeUtil.h"

namespace qjwebrtc {

namespace {

// A wait shorter than this is not worth a thread switch: the picture goes at once.
constexpr int64_t kShortestWaitNs = 2ll * 1000 * 1000;

}  // namespace

// thread_ is the last member, so Run starts only once the mutex, queue and flags are built.
PicturePresenter::PicturePresenter(RTCVideoTrack* track) : track_(track), thread_([this] { Run(); }) {}

PicturePresenter::~PicturePresenter() {
    {
        // Set under the lock so that Run and a Present blocked on a full queue both see it;
        // entries still queued are freed with the deque.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PicturePresenter::Present(const I420Frame& picture, int64_t dueNs) {
    if (!picture.y || picture.width <= 0 || picture.height <= 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // The direct path needs an empty queue and nothing in delivery, so a picture never overtakes
    // an earlier one: due in 1 ms it goes now, due in 5 ms it is queued.
    if (waiting_.empty() && !showing_ && dueNs - NowNs() < kShortestWaitNs) {
        lock.unlock();
        track_->Deliver(picture);
        return;
    }
    // The caller blocks until Run takes an entry; if stopping wakes it instead, this picture is
    // dropped.
    if (waiting_.size() >= kMostWaiting) {
        // The thread is behind; the oldest is shown now, out of turn it is not.
        waiting_.front().dueNs = NowNs();
        wake_.notify_all();
        wake_.wait(lock, [this] { return stopping_ || waiting_.size() < kMostWaiting; });
        if (stopping_) return;
    }
    Waiting entry;
    entry.dueNs = dueNs;
    entry.width = picture.width;
    entry.height = picture.height;
    // Chroma rounds up: a width of 641 gives 321 chroma columns.
    const int chromaWidth = (picture.width + 1) / 2, chromaHeight = (picture.height + 1) / 2;
    const size_t lumaSize = size_t(picture.width) * picture.height, chromaSize = size_t(chromaWidth) * chromaHeight;
    // A reused buffer only allocates when it has to grow.
    if (!spare_.empty()) {
        entry.planes = std::move(spare_.back());
        spare_.pop_back();
    }
    entry.planes.resize(lumaSize + 2 * chromaSize);
    uint8_t* out = entry.planes.data();
    // Rows are copied without their stride padding, packing the planes as Show expects.
    for (int row = 0; row < picture.height; ++row, out += picture.width)
        memcpy(out, picture.y + size_t(row) * picture.strideY, size_t(picture.width));
    for (int row = 0; row < chromaHeight; ++row, out += chromaWidth)
        memcpy(out, picture.u + size_t(row) * picture.strideU, size_t(chromaWidth));
    for (int row = 0; row < chromaHeight; ++row, out += chromaWidth)
        memcpy(out, picture.v + size_t(row) * picture.strideV, size_t(chromaWidth));
    waiting_.push_back(std::move(entry));
    lock.unlock();
    wake_.notify_all();
}

void PicturePresenter::Show(RTCVideoTrack* track, const Waiting& picture) {
    const int chromaWidth = (picture.width + 1) / 2, chromaHeight = (picture.height + 1) / 2;
    I420Frame frame;
    frame.width = picture.width;
    frame.height = picture.height;
    frame.y = picture.planes.data();
    // Strides equal widths here; the frame points into the entry and is valid only during Deliver.
    frame.u = frame.y + size_t(picture.width) * picture.height;
    frame.v = frame.u + size_t(chromaWidth) * chromaHeight;
    frame.strideY = picture.width;
    frame.strideU = frame.strideV = chromaWidth;
    track->Deliver(frame);
}

void PicturePresenter::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (waiting_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const int64_t left = waiting_.front().dueNs - NowNs();
        if (left > 0) {
            // Woken early by a new entry or a due time moved forward, the loop checks again.
            wake_.wait_for(lock, std::chrono::nanoseconds(left));
            continue;
        }
        Waiting picture = std::move(waiting_.front());
        waiting_.pop_front();
        // Keeps Present from going around the queue while this picture is out.
        showing_ = true;
        lock.unlock();
        wake_.notify_all();  // room for one more
        Show(track_, picture);
        lock.lock();
        showing_ = false;
        // At most 4 buffers are kept.
        if (spare_.size() < 4) spare_.push_back(std::move(picture.planes));
    }
}

}  // namespace qjwebrtc

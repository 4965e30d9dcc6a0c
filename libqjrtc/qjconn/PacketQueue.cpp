/*
 * A mutex-guarded deque with two condition variables: Push waits on notFull_ for room and Pop
 * waits on notEmpty_, and each side wakes the other after changing the count.
 */
#include "PacketQueue.h"

namespace qjrtc {

// Buffers still queued at destruction belong to the queue and are freed here.
PacketQueue::~PacketQueue() {
    for (QJPacket& p : items_)
        if (p.Data) gst_buffer_unref(p.Data);
}

bool PacketQueue::Push(QJPacket packet) {
    std::unique_lock<std::mutex> lock(mutex_);
    notFull_.wait(lock, [this] { return closed_ || items_.size() < capacity_; });
    if (closed_) {
        lock.unlock();
        if (packet.Data) gst_buffer_unref(packet.Data);
        return false;
    }
    items_.push_back(packet);
    notEmpty_.notify_one();
    return true;
}

bool PacketQueue::Pop(QJPacket* packet) {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [this] { return closed_ || !items_.empty(); });
    // Tests emptiness rather than closed_, so packets left after Close still drain before Pop
    // returns false.
    if (items_.empty()) return false;
    *packet = items_.front();
    items_.pop_front();
    notFull_.notify_one();
    return true;
}

void PacketQueue::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
}

size_t PacketQueue::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
}

}  // namespace qjrtc

// The bounded hand-over of encoded units from the host's threads to a writer.
// A full queue makes the host wait (back pressure instead of memory growth);
// closing it wakes every waiter.
#pragma once

#include "QJPacket.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace qjrtc {

class PacketQueue {
public:
    explicit PacketQueue(size_t capacity) : capacity_(capacity) {}
    ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Takes the packet, waiting while the queue is full. False (packet freed) when
    // the queue is or becomes closed.
    bool Push(QJPacket packet);
    // Waits for a packet; false when the queue is closed and empty.
    bool Pop(QJPacket* packet);
    // Wakes every waiter; later pushes fail, pops drain what is left.
    void Close();
    size_t Size();

private:
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::deque<QJPacket> items_;
    bool closed_ = false;
};

}  // namespace qjrtc

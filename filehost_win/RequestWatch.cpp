/*
 * Watches each connection by key under one mutex. Started records the socket, its peer address and
 * a deadline, then wakes the thread. RequestWhole marks the entry, and Ended removes it. Run
 * sleeps until the earliest pending deadline and shuts every socket that passed its deadline
 * without a whole request.
 */
#include "RequestWatch.h"

#include <cstring>

namespace {

// Fails when the descriptor is closed or now belongs to another peer, by comparing the peer
// address bytes.
bool SamePeer(int socket, const sockaddr_storage& peer, socklen_t length) {
    sockaddr_storage now{};
    socklen_t size = sizeof now;
    return getpeername(socket, reinterpret_cast<sockaddr*>(&now), &size) == 0 && size == length &&
           std::memcmp(&now, &peer, length) == 0;
}

}  // namespace

RequestWatch::RequestWatch(std::chrono::milliseconds limit) : limit_(limit), thread_([this] { Run(); }) {}

RequestWatch::~RequestWatch() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RequestWatch::Started(const void* key, int socket) {
    std::lock_guard<std::mutex> guard(lock_);
    // operator[] may find an entry that RequestWhole created first. In that case the connection is
    // never watched.
    Entry& entry = entries_[key];
    if (entry.whole) {
        return;  // the request was reported first
    }
    entry.socket = socket;
    entry.peerLength = sizeof entry.peer;
    // With peerLength 0, Run stops watching the entry at its deadline but never shuts the socket.
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&entry.peer), &entry.peerLength) != 0) {
        entry.peerLength = 0;
    }
    entry.deadline = std::chrono::steady_clock::now() + limit_;
    // Wakes Run so it shortens its sleep when this deadline is the earliest.
    wake_.notify_all();
}

void RequestWatch::RequestWhole(const void* key) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_[key].whole = true;
}

void RequestWatch::Ended(const void* key) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.erase(key);
}

int RequestWatch::HungUp() const {
    std::lock_guard<std::mutex> guard(lock_);
    return hungUp_;
}

void RequestWatch::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        // With nothing pending, Run sleeps up to an hour, and Started wakes it earlier.
        auto next = now + std::chrono::hours(1);
        for (auto& item : entries_) {
            Entry& entry = item.second;
            if (entry.whole || entry.socket < 0) {
                continue;
            }
            if (entry.deadline <= now) {
                // The descriptor is still this connection's (Ended comes before it is
                // closed); the peer check guards against a library that closed it first.
                if (entry.peerLength > 0 && SamePeer(entry.socket, entry.peer, entry.peerLength)) {
                    shutdown(entry.socket, SHUT_RDWR);
                    ++hungUp_;
                }
                // Marks the entry done whether or not it was shut, so it is never checked again.
                entry.socket = -1;
            } else if (entry.deadline < next) {
                next = entry.deadline;
            }
        }
        wake_.wait_until(guard, next);
    }
}

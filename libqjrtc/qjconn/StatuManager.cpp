/*
 * Queues status reports under one mutex and hands them, in sequence order, to the listener on a
 * delivery thread that the first report starts. Each report gets a rising sequence number, and the
 * delivery thread publishes the last one it delivered, so SendMessageAndWait can block until its
 * own report went out.
 */
#include "StatuManager.h"

#include <chrono>
#include <cstdio>

namespace qjrtc {

StatuManager::~StatuManager() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Run leaves its loop only once the queue is empty, so the join waits for every queued report
    // to be delivered.
    if (thread_.joinable()) thread_.join();
}

void StatuManager::RegistRtcStatuListener(Listener cb) {
    if (!cb) return;
    // Swapped atomically so that a delivery still running on the old listener keeps its own copy
    // alive.
    std::atomic_store(&cb_, std::make_shared<const Listener>(std::move(cb)));
}

std::string StatuManager::UnheardLine(int peer, int code, const std::string& msg) {
    char head[64];
    std::snprintf(head, sizeof head, "[RtcStatu] peer=%d:  id=%d, msg=", peer, code);
    return head + msg + "\n";
}

uint64_t StatuManager::Enqueue(int peer, int code, const std::string& msg) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t seq = nextSeq_++;
    queue_.push_back(Report{peer, code, msg, seq});
    // Started lazily under the lock, so only one delivery thread ever exists; once stop_ is set,
    // reports are queued but no thread is started.
    if (!thread_.joinable() && !stop_) thread_ = std::thread([this] { Run(); });
    wake_.notify_one();
    return seq;
}

void StatuManager::SendMessage(int peer, int code, const std::string& msg) { Enqueue(peer, code, msg); }

void StatuManager::SendMessageAndWait(int peer, int code, const std::string& msg, int timeoutMs) {
    uint64_t seq = Enqueue(peer, code, msg);
    std::unique_lock<std::mutex> lock(mutex_);
    // A listener that opens a connection from inside a report must not wait on itself.
    if (std::this_thread::get_id() == threadId_) return;
    // Returns after timeoutMs even when the report is still queued. Because delivery is in order,
    // deliveredSeq_ reaching seq means every earlier report went out too.
    delivered_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return deliveredSeq_ >= seq; });
}

void StatuManager::Deliver(const Report& r) {
    std::shared_ptr<const Listener> cb = std::atomic_load(&cb_);
    if (cb) {
        (*cb)(r.peer, r.code, r.msg);
    } else {
        std::fputs(UnheardLine(r.peer, r.code, r.msg).c_str(), stdout);
        std::fflush(stdout);
    }
}

void StatuManager::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    threadId_ = std::this_thread::get_id();
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping and drained
        Report r = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        Deliver(r);  // no lock of ours is held while the host runs
        lock.lock();
        deliveredSeq_ = r.seq;
        delivered_.notify_all();
    }
}

StatuManager& statuManager() {
    // Never destroyed: webrtcbin threads of connections the host never closed may
    // still report while the process exits.
    static StatuManager* manager = new StatuManager();
    return *manager;
}

void PopStatu(int peer, int code, const std::string& msg) { statuManager().SendMessage(peer, code, msg); }
void PopError(int peer, int code, const std::string& msg) { statuManager().SendMessage(peer, code, msg); }

}  // namespace qjrtc

// Delivers status reports to the one registered listener, or prints them when
// there is none. Reports are raised on webrtcbin's threads, the writers and the
// readers; they are queued and handed to the listener one at a time, in the order
// they were raised, on one delivery thread of the library's own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qjrtc {

class StatuManager {
public:
    using Listener = std::function<void(int peer, int code, const std::string& msg)>;

    StatuManager() = default;
    // Stops the delivery thread after the queued reports went out.
    ~StatuManager();

    // Replaces the listener for every connection; an empty function is ignored.
    void RegistRtcStatuListener(Listener cb);
    // Queues one report for delivery in order.
    void SendMessage(int peer, int code, const std::string& msg);
    // Queues one report and returns once it was delivered (or after timeoutMs), so
    // that the caller's result follows its report.
    void SendMessageAndWait(int peer, int code, const std::string& msg, int timeoutMs);

    // Without a listener: "[RtcStatu] peer=%d:  id=%d, msg=%s\n" on standard output.
    static std::string UnheardLine(int peer, int code, const std::string& msg);

private:
    struct Report {
        int peer;
        int code;
        std::string msg;
        uint64_t seq;
    };
    void Run();
    void Deliver(const Report& r);
    uint64_t Enqueue(int peer, int code, const std::string& msg);

    std::shared_ptr<const Listener> cb_;  // read and replaced as a whole (atomic)
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable delivered_;
    std::deque<Report> queue_;
    uint64_t nextSeq_ = 1;
    uint64_t deliveredSeq_ = 0;
    bool stop_ = false;
    std::thread thread_;
    std::thread::id threadId_;
};

// The process-wide manager (created on first use, lives to process end).
StatuManager& statuManager();
void PopStatu(int peer, int code, const std::string& msg);
void PopError(int peer, int code, const std::string& msg);

}  // namespace qjrtc

// The program's side of the relay's pipe channel for tests: a NamedPipeServer driven
// by a pump thread of its own, offers sent as BroadcasterMessage, answers collected by id,
// and the relay's other words about viewers ("live", "quiet", ...) kept with their times.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BroadcasterMessage.h"
#include "NamedPipeCallback.h"
#include "NamedPipeServer.h"
#include "WaitUntil.h"

namespace relaytest {

class RelayTestChannel : public NamedPipeCallback {
public:
    ~RelayTestChannel() override { Close(); }

    bool Start(const std::string& name) {
        server_ = NamedPipeServer::Create(name, this);
        if (!server_ || !server_->Start()) return false;
        running_ = true;
        pump_ = std::thread([this] { Pump(); });
        return true;
    }

    bool WaitConnected(int timeoutMs) {
        return qjtest::WaitUntil([this] { return connected_.load(); }, timeoutMs);
    }

    // Sends one offer and waits for the answer of that id. False on time-out; an empty
    // answer text means the relay refused the offer.
    bool Exchange(uint32_t id, const std::string& offer, std::string* answer, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        outgoing_.push_back(BroadcasterMessage::WriteSdp(id, "offer", offer));
        bool got = answered_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return !answers_[id].empty(); });
        if (!got) return false;
        *answer = answers_[id].front();
        answers_[id].pop_front();
        return true;
    }

    // Sends one message as it stands, waiting for nothing.
    void Send(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        outgoing_.push_back(message);
    }
    // Answers of that id that arrived and were not taken by Exchange.
    size_t AnswerCount(uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_[id].size();
    }
    // True once every message handed to Send or Exchange has gone out.
    bool Sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return outgoing_.empty();
    }

    bool Dead() const { return dead_.load(); }

    // One word of the relay about a viewer, and when it arrived.
    struct Report {
        std::string type;
        std::chrono::steady_clock::time_point at;
    };
    // What the relay said of viewer id besides its answers, in order.
    std::vector<Report> Reports(uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_[id];
    }

    // Closes both sockets: the relay sees its channel end.
    void Close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
        }
        stopped_.notify_all();
        if (pump_.joinable()) pump_.join();
        server_.reset();
    }

    void OnMessage(const char* payload, int length) override {
        BroadcasterMessage message;
        std::string error;
        if (!BroadcasterMessage::Parse(payload, static_cast<size_t>(length), &message, &error)) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (message.type != "sdp") {
            reports_[message.id].push_back(Report{message.type, std::chrono::steady_clock::now()});
            return;
        }
        answers_[message.id].push_back(message.sdp);
        answered_.notify_all();
    }

private:
    void Pump() {
        while (running_) {
            bool more = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!outgoing_.empty() && server_->IsIdle()) {
                    server_->Send(outgoing_.front().data(), static_cast<int>(outgoing_.front().size()));
                    outgoing_.pop_front();
                }
                more = !outgoing_.empty();
            }
            // Messages waiting go out as fast as the channel takes them.
            const bool dead = server_->Poll(more ? 1 : 10) < 0;
            if (server_->IsConnected()) connected_ = true;
            if (dead) {
                // A channel that died stays dead: nothing is left to pump until the test
                // closes it.
                dead_ = true;
                std::unique_lock<std::mutex> lock(mutex_);
                stopped_.wait(lock, [this] { return !running_; });
                return;
            }
        }
    }

    std::unique_ptr<NamedPipeServer> server_;
    std::thread pump_;
    std::atomic<bool> running_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> dead_{false};
    std::mutex mutex_;
    std::condition_variable answered_;
    std::condition_variable stopped_;
    std::deque<std::string> outgoing_;
    std::map<uint32_t, std::deque<std::string>> answers_;
    std::map<uint32_t, std::vector<Report>> reports_;
};

}  // namespace relaytest

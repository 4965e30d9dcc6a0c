// What the loopback tests of the C interface share: a status recorder for the one
// listener of the library, and swap callbacks that hand offers to a LoopbackRelay.
#pragma once

#include "LoopbackRelay.h"

#include <QJRtcApi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qjtest {

struct StatusReport {
    int peer;
    int code;
    std::string msg;
    std::chrono::steady_clock::time_point at{};  // when the listener heard it
};

// The library keeps its one listener until it is replaced and may still report
// after a test ended, so recorders are made with New() and never freed.
class StatusRecorder {
public:
    static StatusRecorder& New() {
        // Kept reachable from a global, so that a leak check at exit does not count them.
        static auto* kept = new std::vector<StatusRecorder*>();
        kept->push_back(new StatusRecorder());
        return *kept->back();
    }

    static void OnStatus(int peer, int code, char* msg, void* user) {
        auto* self = static_cast<StatusRecorder*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->reports_.push_back({peer, code, msg ? msg : "(null)", std::chrono::steady_clock::now()});
        self->cv_.notify_all();
    }
    void Register() { QJRtcRegistStatusListener(&StatusRecorder::OnStatus, this); }

    // Waits for a report with this code (and this peer when peer >= 0).
    bool WaitFor(int code, int peer, int timeoutMs, StatusReport* found = nullptr) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& r : reports_)
                if (r.code == code && (peer < 0 || r.peer == peer)) {
                    if (found) *found = r;
                    return true;
                }
            return false;
        });
    }
    std::vector<StatusReport> Reports() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    // Returns once every report raised before the call has been heard, so that a report
    // that must never come is looked for only after the moment it would have come. The
    // library hears reports one at a time in the order raised; one more is raised and
    // waited for: a push whose offer is refused reports its refusal before its opening
    // call returns, and its close after a teardown on the library's loop thread. Neither
    // is kept among the reports. Not for tests that refuse offers themselves meanwhile.
    bool Flush(int timeoutMs = 5000) {
        if (QJRtcInit2(&RefuseWithMarker, 0, 1, nullptr) > 0) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        size_t refused = 0, closed = 0;
        const bool heard = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            refused = std::find_if(reports_.begin(), reports_.end(),
                                   [](const StatusReport& r) { return r.code == -205 && r.msg == kFlushMarker; }) -
                      reports_.begin();
            for (closed = refused; closed < reports_.size(); ++closed)
                if (reports_[closed].code == -208 && reports_[closed].peer == 0) return true;
            return false;
        });
        if (!heard) return false;
        reports_.erase(reports_.begin() + static_cast<std::ptrdiff_t>(closed));
        reports_.erase(reports_.begin() + static_cast<std::ptrdiff_t>(refused));
        return true;
    }
    // Codes seen, in delivery order, for one peer id (or any when peer < 0).
    std::vector<int> Codes(int peer) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int> out;
        for (const auto& r : reports_)
            if (peer < 0 || r.peer == peer) out.push_back(r.code);
        return out;
    }

private:
    static constexpr const char* kFlushMarker = "qjtest: every report before this was heard";
    static int RefuseWithMarker(char*, char** answer, void*) {
        *answer = const_cast<char*>(kFlushMarker);
        return 1;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<StatusReport> reports_;
};

// user of the swap callbacks below.
struct SwapContext {
    LoopbackRelay* relay = nullptr;
    bool play = false;
    bool stripCandidates = false;
    // Rewrites the relay's answer SDP before it goes back (a misbehaving peer).
    std::function<std::string(const std::string&)> mutateAnswer;
    std::string answer;  // kept alive until the library copied it
    std::string offerSeen;
};

inline int RelaySwap(char* offer, char** answer, void* user) {
    auto* ctx = static_cast<SwapContext*>(user);
    ctx->offerSeen = offer;
    bool ok = ctx->play ? ctx->relay->AnswerPlay(offer, &ctx->answer)
                        : ctx->relay->AnswerPush(offer, &ctx->answer, ctx->stripCandidates);
    if (!ok) return -1;
    if (ctx->mutateAnswer) {
        std::string type, sdp;
        if (!LoopbackRelay::UnwrapEnvelope(ctx->answer, &type, &sdp)) return -1;
        ctx->answer = LoopbackRelay::WrapEnvelope(type, ctx->mutateAnswer(sdp));
    }
    *answer = const_cast<char*>(ctx->answer.c_str());
    return 0;
}

}  // namespace qjtest

#pragma once

#include <memory>
#include <string>

#include "corelink.h"

// The version check: asks the account service once, keeps its answer
// (success or not) for the life of the module, and on a service verdict in
// -10099..-10000 ends the host's event loop after a logged countdown.
class VersionChecker {
public:
    // countdownSeconds ticks of tickMs each before the event loop ends.
    explicit VersionChecker(int countdownSeconds = 10, int tickMs = 1000);
    ~VersionChecker();

    // With a cached answer the callback runs at once, inside this call;
    // otherwise a request is sent and the callback runs on the GUI thread.
    void CheckVersion(bg::Callback callback);
    void OnVersionCheckResult(int errcode, const std::string& errmsg, const std::string& result,
                              const bg::Callback& callback);

    const bg::Value& CachedAnswer() const { return cached_; }
    static bool EndsProgram(int errcode) { return errcode >= -10099 && errcode <= -10000; }

private:
    void StartExitCountdown(int errcode, const std::string& errmsg);

    bg::Value cached_;
    int countdownSeconds_;
    int tickMs_;
    // Answers that arrive after this object is gone are dropped.
    std::shared_ptr<char> alive_;
};

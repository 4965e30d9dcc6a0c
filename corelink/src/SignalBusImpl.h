#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corelink/SignalBus.h"

namespace bg {

class SignalBusImpl : public SignalBus {
public:
    int Subscribe(const char* name, SignalHandler handler, int flags) override;
    void Unsubscribe(const char* name, int id) override;
    Value Emit(const char* name, const Value& value) override;

private:
    struct Subscription {
        int id = 0;
        SignalHandler handler;
        // Held while the handler runs; Unsubscribe takes it to wait for a call
        // in progress. Recursive so that a handler may unsubscribe itself.
        std::recursive_mutex callMutex;
        bool active = true;
    };
    using SubscriptionPtr = std::shared_ptr<Subscription>;

    std::mutex mutex_;
    int nextId_ = 1;
    std::map<std::string, std::vector<SubscriptionPtr>> subscriptions_;
};

}  // namespace bg

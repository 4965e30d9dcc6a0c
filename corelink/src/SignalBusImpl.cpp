/*
 * Routes named signals to the handlers subscribed to them. Subscriptions sit in shared_ptrs in a
 * list per name, guarded by mutex_. Emit copies the list and calls the handlers outside that lock,
 * each one under its subscription's callMutex. Unsubscribe removes the entry, then takes callMutex
 * and clears active. Once it returns on another thread, that handler is neither running nor called
 * again.
 */
#include "SignalBusImpl.h"

namespace bg {

int SignalBusImpl::Subscribe(const char* name, SignalHandler handler, int /*flags*/) {
    // A null name or an empty handler gives -1. Ids start at 1 and flags are ignored.
    if (!name || !handler)
        return -1;
    auto sub = std::make_shared<Subscription>();
    sub->handler = std::move(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    sub->id = nextId_++;
    subscriptions_[name].push_back(sub);
    return sub->id;
}

void SignalBusImpl::Unsubscribe(const char* name, int id) {
    if (!name)
        return;
    SubscriptionPtr removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = subscriptions_.find(name);
        if (it == subscriptions_.end())
            return;
        auto& list = it->second;
        for (auto sub = list.begin(); sub != list.end(); ++sub) {
            if ((*sub)->id == id) {
                removed = *sub;
                list.erase(sub);
                break;
            }
        }
        // An empty list is dropped, so Emit on that name returns early.
        if (list.empty())
            subscriptions_.erase(it);
    }
    if (removed) {
        std::lock_guard<std::recursive_mutex> wait(removed->callMutex);
        removed->active = false;
    }
}

Value SignalBusImpl::Emit(const char* name, const Value& value) {
    if (!name)
        return Value();
    std::vector<SubscriptionPtr> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = subscriptions_.find(name);
        if (it == subscriptions_.end())
            return Value();
        targets = it->second;
    }
    const std::string signal(name);
    // All handlers share one reply and run in subscription order, so a later handler sees, and may
    // overwrite, what earlier ones wrote.
    Value reply;
    for (const auto& sub : targets) {
        std::lock_guard<std::recursive_mutex> call(sub->callMutex);
        if (sub->active)
            sub->handler(signal, value, reply);
    }
    return reply;
}

}  // namespace bg

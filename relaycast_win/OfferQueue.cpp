#include "OfferQueue.h"

#include <algorithm>

OfferQueue::Added OfferQueue::Add(uint32_t id, std::string sdp) {
    auto it = waiting_.find(id);
    if (it != waiting_.end()) {
        it->second = std::move(sdp);
        return Added::kReplaced;
    }
    if (order_.size() >= maxIds_) return Added::kFull;
    waiting_.emplace(id, std::move(sdp));
    order_.push_back(id);
    return Added::kQueued;
}

int64_t OfferQueue::DueNs(uint32_t id) const {
    auto served = served_.find(id);
    return served == served_.end() ? 0 : served->second + minGapNs_;
}

bool OfferQueue::Take(int64_t nowNs, uint32_t* id, std::string* sdp) {
    for (auto it = served_.begin(); it != served_.end();) {
        if (nowNs - it->second >= minGapNs_)
            it = served_.erase(it);
        else
            ++it;
    }
    for (auto it = order_.begin(); it != order_.end(); ++it) {
        if (DueNs(*it) > nowNs) continue;
        *id = *it;
        auto entry = waiting_.find(*id);
        *sdp = std::move(entry->second);
        waiting_.erase(entry);
        order_.erase(it);
        served_[*id] = nowNs;
        return true;
    }
    return false;
}

void OfferQueue::Remove(uint32_t id) {
    waiting_.erase(id);
    served_.erase(id);
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
}

int64_t OfferQueue::NextDueNs(int64_t nowNs) const {
    int64_t next = -1;
    for (uint32_t id : order_) {
        const int64_t wait = std::max<int64_t>(0, DueNs(id) - nowNs);
        if (next < 0 || wait < next) next = wait;
    }
    return next;
}

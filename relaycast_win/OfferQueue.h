// The offers waiting for the relay's main loop, fair among members: each id holds at
// most one place (a newer offer of an id takes the place of the one still waiting, since
// only the newest is of any use), so a member that floods offers holds one place and
// everybody else keeps theirs. An id whose session was made less than minGapNs ago waits
// (its newest offer kept) while others go first: replacing one member's session again
// and again costs at most one session per gap, however fast the offers come.
// Not thread-safe: the relay's main thread owns it. Times are monotonic ns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

class OfferQueue {
public:
    enum class Added { kQueued, kReplaced, kFull };

    OfferQueue(size_t maxIds, int64_t minGapNs) : maxIds_(maxIds), minGapNs_(minGapNs) {}

    Added Add(uint32_t id, std::string sdp);
    // The oldest offer whose id may be served now; false when none may.
    bool Take(int64_t nowNs, uint32_t* id, std::string* sdp);
    // Forgets what waits for id, and when its last session was made (it left).
    void Remove(uint32_t id);
    bool Empty() const { return order_.empty(); }
    size_t Size() const { return order_.size(); }
    // Nanoseconds until Take can serve something (0: now; -1: nothing waits).
    int64_t NextDueNs(int64_t nowNs) const;

private:
    int64_t DueNs(uint32_t id) const;

    size_t maxIds_;
    int64_t minGapNs_;
    std::deque<uint32_t> order_;
    std::unordered_map<uint32_t, std::string> waiting_;
    // When each recently served id was served; older entries are pruned.
    std::unordered_map<uint32_t, int64_t> served_;
};

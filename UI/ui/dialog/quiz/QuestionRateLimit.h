#pragma once

#include <cstdint>

// How many of a host's questions a viewer shows: a teacher asks one, waits for the
// answers and ends the question before the next, so a few in quick succession (a
// question asked again at once, with another kind or title) are all a class needs.
// A host that sends more is not asking anyone anything: those questions are dropped.
// A bucket of kBurst questions, refilled by one every kRefillMs.
class QuestionRateLimit {
public:
    static constexpr int kBurst = 5;
    static constexpr int64_t kRefillMs = 2000;

    // Whether a question that arrives at nowMs (a monotonic clock) is shown; a shown
    // one takes its place in the bucket.
    bool Admit(int64_t nowMs);
    // Questions dropped since the last one that was shown.
    int DroppedInARow() const { return droppedInARow_; }

private:
    bool started_ = false;
    int tokens_ = kBurst;
    int64_t refilledAt_ = 0;
    int droppedInARow_ = 0;
};

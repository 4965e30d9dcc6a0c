#include "QuestionRateLimit.h"

bool QuestionRateLimit::Admit(int64_t nowMs)
{
    if (!started_) {
        started_ = true;
        refilledAt_ = nowMs;
    }
    if (nowMs > refilledAt_) {
        const int64_t earned = (nowMs - refilledAt_) / kRefillMs;
        if (tokens_ + earned >= kBurst) {
            tokens_ = kBurst;
            refilledAt_ = nowMs;
        } else {
            tokens_ += int(earned);
            refilledAt_ += earned * kRefillMs;
        }
    }
    if (tokens_ == 0) {
        ++droppedInARow_;
        return false;
    }
    --tokens_;
    droppedInARow_ = 0;
    return true;
}

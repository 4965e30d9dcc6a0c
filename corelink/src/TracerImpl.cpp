/*
 * Times named spans when QJ_BRIDGE_TRACE is exactly "1" at construction. Begin hands out a token
 * and records the start time. End looks the token up, removes it and logs the elapsed
 * microseconds.
 */
#include "TracerImpl.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "corelink/Logger.h"

namespace bg {

namespace {
int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 2 s and 500 ns give 2000000500.
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Unfinished spans are capped so that code which never ends its spans cannot
// grow the table without limit.
constexpr size_t kMaxOpenSpans = 4096;
}  // namespace

TracerImpl::TracerImpl(Logger* logger) : logger_(logger) {
    const char* env = getenv("QJ_BRIDGE_TRACE");
    enabled_ = env && strcmp(env, "1") == 0;
}

int64_t TracerImpl::Begin(const char* name, const char* file, int line, int /*flags*/) {
    // A token is issued even when tracing is off or the table is full, so callers always have a
    // value to pass to End. End ignores tokens with no recorded span.
    int64_t token = nextToken_.fetch_add(1);
    if (!enabled_)
        return token;
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_.size() < kMaxOpenSpans)
        open_[token] = Span{name ? name : "", file ? file : "", MonotonicNs()};
    (void)line;
    return token;
}

void TracerImpl::End(int line, int64_t token) {
    if (!enabled_)
        return;
    Span span;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = open_.find(token);
        if (it == open_.end())
            return;
        span = it->second;
        open_.erase(it);
    }
    // Truncated: 1999 ns gives 1 us.
    const int64_t us = (MonotonicNs() - span.startNs) / 1000;
    logger_->Write(Logger::Debug, "trace", LogFormat("%s took %lld us", span.file.c_str(), line),
                   span.name.c_str(), static_cast<long long>(us));
}

}  // namespace bg

/*
 * Declares the tracer that records open spans by token and logs their durations.
 */
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "corelink/Tracer.h"

namespace bg {

class Logger;

class TracerImpl : public Tracer {
public:
    explicit TracerImpl(Logger* logger);

    int64_t Begin(const char* name, const char* file, int line, int flags) override;
    void End(int line, int64_t token) override;

private:
    struct Span {
        std::string name;
        std::string file;
        int64_t startNs;
    };

    Logger* logger_;
    bool enabled_;
    std::atomic<int64_t> nextToken_{1};
    std::mutex mutex_;
    // Spans begun and not yet ended, keyed by their token.
    std::map<int64_t, Span> open_;
};

}  // namespace bg

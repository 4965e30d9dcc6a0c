#pragma once

#include <cstdint>

#include "corelink/Tracer.h"

namespace bg {

// Begin on construction and End on destruction, when a tracer exists.
class TraceScope {
public:
    TraceScope(Tracer* tracer, const char* name, const char* file, int line, int flags = 0)
        : tracer_(tracer), line_(line) {
        if (tracer_)
            token_ = tracer_->Begin(name, file, line, flags);
    }
    ~TraceScope() {
        if (tracer_)
            tracer_->End(line_, token_);
    }
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    Tracer* tracer_;
    int line_;
    int64_t token_ = 0;
};

}  // namespace bg

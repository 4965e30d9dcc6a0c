#pragma once

#include <cstdint>

namespace bg {

// Marks the start and end of a piece of work. With QJ_BRIDGE_TRACE=1 in the
// environment every finished span is logged at debug level with its length.
class Tracer {
public:
    virtual ~Tracer() {}
    virtual int64_t Begin(const char* name, const char* file, int line, int flags) = 0;
    virtual void End(int line, int64_t token) = 0;
};

}  // namespace bg

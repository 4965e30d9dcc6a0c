#pragma once

#include "corelink/Value.h"

namespace bg {

// The bridge's router between components.
class Admin {
public:
    virtual ~Admin() {}
    // Runs target's OnCall synchronously on the calling thread. An unknown
    // target returns an error value and never runs the callback.
    virtual Value Route(const char* from, const char* target, int cmd, const Value& arg,
                        Callback callback) = 0;
};

}  // namespace bg

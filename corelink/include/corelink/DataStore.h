#pragma once

#include "corelink/Value.h"

namespace bg {

// Process-wide values in memory, shared by all components. Thread-safe.
class DataStore {
public:
    virtual ~DataStore() {}
    virtual Value Get(const char* key, const Value& def = Value()) = 0;
    virtual void Set(const char* key, const Value& value) = 0;
};

}  // namespace bg

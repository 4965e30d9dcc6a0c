#pragma once

#include "corelink/Content.h"
#include "corelink/Value.h"

namespace bg {

// A component hosted by the bridge. Commands reach it through OnCall on the
// thread of the caller; results travel through the callback, which the
// component runs on the host's GUI thread (inside the call or later).
// The bodies live here because modules carry these base classes in their
// own code.
class Interface : public Content {
public:
    ~Interface() override {}
    virtual bool Init() = 0;
    virtual bool Start() = 0;
    virtual bool Uninit() = 0;
    virtual Value OnCall(const char* from, int cmd, const Value& arg, Callback callback) = 0;
    virtual Value Call(const char* /*target*/, int /*cmd*/, const Value& /*arg*/, Callback /*callback*/) {
        return Value::ErrorValue(-1000, "ignore");
    }
    virtual bool Probe() { return true; }
};

}  // namespace bg

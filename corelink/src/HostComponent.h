#pragma once

#include "corelink/Bridge_B.h"

namespace bg {

// The host program's own component, published as the bridge's `CD`. It
// answers no commands itself; its Call reaches the loaded components.
class HostComponent : public Bridge_B {
public:
    explicit HostComponent(const char* componentName);

    bool Init() override { return true; }
    bool Start() override { return true; }
    bool Uninit() override { return true; }
    Value OnCall(const char* from, int cmd, const Value& arg, Callback callback) override;
};

}  // namespace bg

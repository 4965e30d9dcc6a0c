#pragma once

#include "corelink/Admin.h"
#include "corelink/Interface.h"

namespace bg {

// A component that can call other components through the bridge's router.
class Bridge_B : public Interface {
public:
    Admin* admin = nullptr;  // set by get_component (or by the bridge for its own component)

    Value Call(const char* target, int cmd, const Value& arg, Callback callback) override {
        if (!admin)
            return Value::ErrorValue(-1001, "Admin is null");
        return admin->Route(name, target, cmd, arg, std::move(callback));
    }
};

}  // namespace bg

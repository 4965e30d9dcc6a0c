// Enters a CallbackGate (given by its C callback handle) for one scope; Owner() is
// null when the gate is closed and the callback must do nothing.
#pragma once

#include "CallbackGate.h"

namespace qjwebrtc {

class GateScope {
public:
    explicit GateScope(void* handle) : gate_(static_cast<std::shared_ptr<CallbackGate>*>(handle)->get()) {
        owner_ = gate_->Enter();
    }
    ~GateScope() {
        if (owner_) gate_->Leave();
    }
    GateScope(const GateScope&) = delete;
    GateScope& operator=(const GateScope&) = delete;
    template <typename T>
    T* Owner() const { return static_cast<T*>(owner_); }

private:
    CallbackGate* gate_;
    void* owner_ = nullptr;
};

}  // namespace qjwebrtc

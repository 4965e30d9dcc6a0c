#pragma once

#include <functional>
#include <string>

#include "corelink/Value.h"

namespace bg {

// Handler of a named signal: (signal name, value, reply slot).
using SignalHandler = std::function<void(const std::string& name, const Value& value, Value& reply)>;

// Named signals between components. Emit runs the handlers of that name
// synchronously on the emitting thread, in subscription order. Once
// Unsubscribe has returned its handler never runs again (a call in progress
// on another thread is waited for; unsubscribing from inside the handler
// itself is allowed).
class SignalBus {
public:
    virtual ~SignalBus() {}
    // Returns the subscription id (>= 1); flags is reserved (-1).
    virtual int Subscribe(const char* name, SignalHandler handler, int flags = -1) = 0;
    virtual void Unsubscribe(const char* name, int id) = 0;
    // Returns the reply the last handler left (invalid when none did).
    virtual Value Emit(const char* name, const Value& value) = 0;
};

}  // namespace bg

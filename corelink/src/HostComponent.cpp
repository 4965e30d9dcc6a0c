/*
 * Names the host component, cutting the name to fit its fixed array with a terminating nul, and
 * answers every OnCall with an empty Value.
 */
#include "HostComponent.h"

#include <cstring>

namespace bg {

HostComponent::HostComponent(const char* componentName) {
    memset(name, 0, sizeof name);
    strncpy(name, componentName ? componentName : "", sizeof name - 1);
}

Value HostComponent::OnCall(const char* /*from*/, int /*cmd*/, const Value& /*arg*/, Callback /*callback*/) {
    return Value();
}

}  // namespace bg

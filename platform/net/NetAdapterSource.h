// Where the list of local adapters comes from. The program uses the system's list;
// tests hand in their own so that nothing is ever announced on a real interface.
#pragma once

#include "NetAdapter.h"

#include <memory>
#include <vector>

class NetAdapterSource {
public:
    virtual ~NetAdapterSource() = default;
    // Adapters in the system's order, each with its first IPv4 address.
    virtual std::vector<NetAdapter> Adapters() const = 0;

    // The system's adapters; under the loopback-only switch only those on 127.0.0.0/8.
    static std::unique_ptr<NetAdapterSource> CreateSystem();
};

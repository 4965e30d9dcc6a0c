// The Linux adapter list: interfaces from getifaddrs with their first IPv4 address.
#pragma once

#include "NetAdapterSource.h"

class LinuxNetAdapterSource : public NetAdapterSource {
public:
    explicit LinuxNetAdapterSource(bool loopbackOnly) : loopbackOnly_(loopbackOnly) {}
    std::vector<NetAdapter> Adapters() const override;

private:
    bool loopbackOnly_;
};

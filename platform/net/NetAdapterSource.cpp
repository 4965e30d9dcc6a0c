#include "NetAdapterSource.h"

#include "LinuxNetAdapterSource.h"
#include "NetPolicy.h"

std::unique_ptr<NetAdapterSource> NetAdapterSource::CreateSystem() {
    return std::make_unique<LinuxNetAdapterSource>(NetPolicy::LoopbackOnly());
}

#pragma once

#include <memory>
#include <string>

#include "AppInfoImpl.h"
#include "CodecImpl.h"
#include "DataStoreImpl.h"
#include "HostComponent.h"
#include "LoggerImpl.h"
#include "ModuleRegistry.h"
#include "SettingsStore.h"
#include "SignalBusImpl.h"
#include "TracerImpl.h"
#include "UtilityImpl.h"

namespace bg {

// Everything the bridge runs between InitBridge and UninitBridge. Members
// are destroyed in reverse order: components first, the logger last.
class BridgeCore {
public:
    explicit BridgeCore(const std::string& programName);
    ~BridgeCore();

    HostComponent* Host() { return host_.get(); }
    ModuleRegistry* Registry() { return registry_.get(); }

private:
    std::unique_ptr<LoggerImpl> logger_;
    std::unique_ptr<AppInfoImpl> appInfo_;
    std::unique_ptr<CodecImpl> codec_;
    std::unique_ptr<UtilityImpl> utility_;
    std::unique_ptr<DataStoreImpl> dataStore_;
    std::unique_ptr<SignalBusImpl> signalBus_;
    std::unique_ptr<TracerImpl> tracer_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<HostComponent> host_;
    std::unique_ptr<ModuleRegistry> registry_;
};

}  // namespace bg

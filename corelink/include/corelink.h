#pragma once

// The module bridge: process-wide services (application identity, logger,
// settings, tracer, data store, signal bus, utility, codec, memory pools)
// and the hosting of components loaded from modules.
//
// Threads: Logger, Codec, Utility, AppInfo, Settings, DataStore, SignalBus and
// the pools may be used from any thread. bg::Interface::Call runs the target
// component's OnCall synchronously on the calling thread (the host calls from
// its GUI thread); the component delivers its callback on the GUI thread,
// inside the call or later. Calling a component that is not loaded does
// nothing and its callback never runs.

#include "corelink/Export.h"
#include "corelink/Value.h"
#include "corelink/ValueMap.h"
#include "corelink/Content.h"
#include "corelink/Interface.h"
#include "corelink/Admin.h"
#include "corelink/Bridge_B.h"
#include "corelink/AppInfo.h"
#include "corelink/LogFormat.h"
#include "corelink/Logger.h"
#include "corelink/Settings.h"
#include "corelink/Tracer.h"
#include "corelink/TraceScope.h"
#include "corelink/DataStore.h"
#include "corelink/SignalBus.h"
#include "corelink/Utility.h"
#include "corelink/Codec.h"
#include "corelink/FLMemNode.h"
#include "corelink/PoolInterface.h"
#include "corelink/Bridge.h"

// Writes one bridge log line through CD's logger when the bridge is up:
//   BridgeLog(bg::Logger::Error, "Error in select");
#define BridgeLog(level, ...)                                          \
    do {                                                               \
        if (CD && CD->logger)                                          \
            CD->logger->Write((level), "bg", __VA_ARGS__);             \
    } while (0)

#pragma once

#include <cstdint>

namespace bg {

class AppInfo;
class Logger;
class Settings;
class Tracer;
class DataStore;
class SignalBus;
class Utility;
class Codec;

// The part of every component that the bridge reads and fills. The field
// order is shared between the bridge and modules built separately from it,
// so it must not change.
class Content {
public:
    Content() : flags(0), flag16(0), flag17(0), flag18(0) {}
    virtual ~Content() {}

    char name[32];  // component name, NUL-terminated; filled by get_component

    // Service pointers, filled by the bridge when it registers the component.
    AppInfo* appInfo = nullptr;
    Logger* logger = nullptr;
    Settings* settings = nullptr;
    Tracer* tracer = nullptr;
    DataStore* dataStore = nullptr;
    void* reserved5 = nullptr;
    SignalBus* signalBus = nullptr;
    void* reserved7 = nullptr;
    void* reserved8 = nullptr;
    Utility* utility = nullptr;
    Codec* codec = nullptr;
    void* reserved11 = nullptr;
    void* reserved12 = nullptr;

    uint32_t flags : 16;
    uint32_t flag16 : 1;
    uint32_t flag17 : 1;
    uint32_t flag18 : 1;
};

}  // namespace bg

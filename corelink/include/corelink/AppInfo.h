#pragma once

#include <string>

#include "corelink/Value.h"

namespace bg {

// Identity of the host program and the configuration values it hands to
// its components. Safe to call from any thread.
class AppInfo {
public:
    virtual ~AppInfo() {}
    virtual std::string GetName() = 0;
    virtual std::string GetVersion() = 0;
    virtual void SetVersion(const char* version) = 0;
    virtual void SetBuildDate(const char* date) = 0;
    // The host's value for key, or def when the host set none. scope is reserved (0).
    virtual Value GetConfig(const char* key, const Value& def, int scope = 0) = 0;
    virtual void SetName(const char* name) = 0;
    virtual void SetWebsite(const char* url) = 0;
    virtual void SetConfig(const char* key, const Value& value, int scope = 0) = 0;
    virtual std::string GetBuildDate() = 0;
    virtual std::string GetWebsite() = 0;
};

}  // namespace bg

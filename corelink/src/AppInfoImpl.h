/*
 * Declares the AppInfo implementation whose strings and config map are all guarded by a single
 * mutex. Each accessor holds that mutex for its whole read or write.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "corelink/AppInfo.h"

namespace bg {

class AppInfoImpl : public AppInfo {
public:
    explicit AppInfoImpl(std::string defaultName);

    std::string GetName() override;
    std::string GetVersion() override;
    void SetVersion(const char* version) override;
    void SetBuildDate(const char* date) override;
    Value GetConfig(const char* key, const Value& def, int scope) override;
    void SetName(const char* name) override;
    void SetWebsite(const char* url) override;
    void SetConfig(const char* key, const Value& value, int scope) override;
    std::string GetBuildDate() override;
    std::string GetWebsite() override;

private:
    // Guards every field below. No method holds it while calling out to other code.
    std::mutex mutex_;
    std::string name_;
    std::string version_;
    std::string buildDate_;
    std::string website_;
    std::map<std::string, Value> config_;
};

}  // namespace bg

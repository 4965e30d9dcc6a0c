/*
 * Holds the program's name, version, build date, website and a string-keyed config map behind one
 * mutex, so any thread may read or set them. Each getter returns a copy taken under the lock. The
 * name starts as the constructor's default, and every setter stores a null pointer as an empty
 * string.
 */
#include "AppInfoImpl.h"

namespace bg {

namespace {
// Turns null into an empty string, so a null argument is stored as "" instead of being passed to
// the std::string constructor.
std::string OrEmpty(const char* text) { return text ? text : ""; }
}  // namespace

AppInfoImpl::AppInfoImpl(std::string defaultName) : name_(std::move(defaultName)) {}

std::string AppInfoImpl::GetName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return name_;
}

std::string AppInfoImpl::GetVersion() {
    std::lock_guard<std::mutex> lock(mutex_);
    return version_;
}

void AppInfoImpl::SetVersion(const char* version) {
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = OrEmpty(version);
}

void AppInfoImpl::SetBuildDate(const char* date) {
    std::lock_guard<std::mutex> lock(mutex_);
    buildDate_ = OrEmpty(date);
}

Value AppInfoImpl::GetConfig(const char* key, const Value& def, int /*scope*/) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = config_.find(OrEmpty(key));
    // A key that was never set gives back def.
    return it == config_.end() ? def : it->second;
}

void AppInfoImpl::SetName(const char* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = OrEmpty(name);
}

void AppInfoImpl::SetWebsite(const char* url) {
    std::lock_guard<std::mutex> lock(mutex_);
    website_ = OrEmpty(url);
}

void AppInfoImpl::SetConfig(const char* key, const Value& value, int /*scope*/) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] inserts a new key or overwrites an existing one, so setting a key twice keeps
    // only the last value.
    config_[OrEmpty(key)] = value;
}

std::string AppInfoImpl::GetBuildDate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return buildDate_;
}

std::string AppInfoImpl::GetWebsite() {
    std::lock_guard<std::mutex> lock(mutex_);
    return website_;
}

}  // namespace bg

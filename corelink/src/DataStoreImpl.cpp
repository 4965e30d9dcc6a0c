/*
 * Keeps a thread-safe map of Values keyed by string. A null key reads as def and is ignored by
 * Set, and Set replaces any earlier value for its key.
 */
#include "DataStoreImpl.h"

namespace bg {

Value DataStoreImpl::Get(const char* key, const Value& def) {
    if (!key)
        return def;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? def : it->second;
}

void DataStoreImpl::Set(const char* key, const Value& value) {
    if (!key)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
}

}  // namespace bg

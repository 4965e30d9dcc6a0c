/*
 * Declares the DataStore service as one map of Values behind a mutex that both Get and Set take.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "corelink/DataStore.h"

namespace bg {

class DataStoreImpl : public DataStore {
public:
    Value Get(const char* key, const Value& def) override;
    void Set(const char* key, const Value& value) override;

private:
    std::mutex mutex_;
    std::map<std::string, Value> values_;
};

}  // namespace bg

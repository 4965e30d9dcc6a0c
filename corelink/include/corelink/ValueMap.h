/*
 * Holds Values under string keys in key order (std::map); get_data, contains and const iteration
 * read it without inserting.
 */
#pragma once

#include <map>
#include <string>

#include "corelink/Export.h"
#include "corelink/Value.h"

namespace bg {

// Keyed collection of values; indexing a missing key inserts an invalid value.
class CORELINK_API ValueMap {
public:
    using Storage = std::map<std::string, Value>;

    // Reading a missing key here inserts it, so the map grows.
    Value& operator[](const std::string& key) { return entries_[key]; }
    Value get_data(const std::string& key, const Value& def = Value()) const;
    bool contains(const std::string& key) const { return entries_.count(key) != 0; }
    // Counts entries, not whether they are valid.
    bool isValid() const { return !entries_.empty(); }
    size_t size() const { return entries_.size(); }
    Storage::const_iterator begin() const { return entries_.begin(); }
    Storage::const_iterator end() const { return entries_.end(); }

private:
    Storage entries_;
};

}  // namespace bg

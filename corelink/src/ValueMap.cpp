#include "corelink/ValueMap.h"

namespace bg {

// Returns a copy of the value for key, or def when the key is absent.
Value ValueMap::get_data(const std::string& key, const Value& def) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? def : it->second;
}

}  // namespace bg

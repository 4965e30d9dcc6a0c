/*
 * Reads and writes the type-2 user list. Parse never returns null: text that is not JSON yields an
 * empty list, and a member of the wrong kind makes the JSON library throw, which leaves every list
 * empty rather than half read.
 */
#include "UserListData.h"

#include <algorithm>

#include "JsonWireFormat.h"

std::shared_ptr<UserListData> UserListData::Parse(const std::string& text) {
    auto data = std::make_shared<UserListData>();
    Json::Value root;
    if (!JsonWireFormat::Parse(text, &root, nullptr)) {
        return data;
    }
    try {
        // Filled apart from data and moved in only once all three arrays are read.
        UserListData read;
        const Json::Value& names = root["list"];
        if (names.isArray()) {
            for (const Json::Value& name : names) {
                read.list.push_back(name.asString());
            }
        }
        const Json::Value& flags = root["mobile"];
        if (flags.isArray()) {
            for (const Json::Value& flag : flags) {
                read.mobile.push_back(flag.asBool());
            }
        }
        // Its length is not checked against the names'.
        const Json::Value& cut = root["cut_off"];
        if (cut.isArray()) {
            for (const Json::Value& flag : cut) {
                read.cutOff.push_back(flag.asBool());
            }
        }
        *data = std::move(read);
    } catch (const Json::Exception&) {
    }
    return data;
}

std::string UserListData::ToJson() const {
    Json::Value root;
    for (const std::string& name : list) {
        root["list"].append(name);
    }
    for (bool flag : mobile) {
        root["mobile"].append(flag);
    }
    // cut_off is written only if some entry is true: {false, false} writes none, {false, true}
    // writes both values.
    if (std::find(cutOff.begin(), cutOff.end(), true) != cutOff.end()) {
        for (bool flag : cutOff) {
            root["cut_off"].append(flag);
        }
    }
    return JsonWireFormat::Write(root);
}

#include "ShareAnnouncement.h"

#include <json/json.h>

std::string ShareAnnouncement::ToJson() const {
    Json::Value root(Json::objectValue);
    root["ip"] = ip;
    root["lock"] = static_cast<Json::Int64>(lock);
    root["name"] = name;
    root["port"] = port;
    // Receivers expect the compact writer's exact bytes: no blanks, key order, one line feed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
    return writer.write(root);
#pragma GCC diagnostic pop
}

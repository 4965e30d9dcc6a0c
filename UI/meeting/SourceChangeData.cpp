/*
 * Converts the source-change message (type 9) to and from a single boolean member, "changing".
 */
#include "SourceChangeData.h"

#include "JsonWireFormat.h"

std::shared_ptr<SourceChangeData> SourceChangeData::Parse(const std::string& text) {
    auto data = std::make_shared<SourceChangeData>();
    Json::Value root;
    if (!JsonWireFormat::Parse(text, &root, nullptr) || !root.isObject()) return data;
    const Json::Value& changing = root["changing"];
    // Only a real JSON true counts. The string "true", the number 1, or an absent member all read
    // as false.
    data->changing = changing.isBool() && changing.asBool();
    return data;
}

std::string SourceChangeData::ToJson() const {
    Json::Value root;
    root["changing"] = changing;
    return JsonWireFormat::Write(root);
}

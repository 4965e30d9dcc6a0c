/*
 * Converts the viewer's play-request payload (type 1), which holds only the challenge, to and from
 * JSON.
 */
#include "PlayRequestData.h"

#include "JsonWireFormat.h"

std::shared_ptr<PlayRequestData> PlayRequestData::Parse(const std::string& text) {
    auto data = std::make_shared<PlayRequestData>();
    Json::Value root;
    // The object check comes before any member is read, so an empty or non-object payload gives an
    // empty challenge.
    if (!JsonWireFormat::Parse(text, &root, nullptr) || !root.isObject()) {
        return data;
    }
    try {
        data->challenge = root["challenge"].asString();
    } catch (const Json::Exception&) {
    }
    return data;
}

std::string PlayRequestData::ToJson() const {
    Json::Value root;
    root["challenge"] = challenge;
    return JsonWireFormat::Write(root);
}

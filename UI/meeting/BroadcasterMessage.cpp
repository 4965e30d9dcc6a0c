#include "BroadcasterMessage.h"

#include <json/value.h>

#include "JsonWireFormat.h"

std::string BroadcasterMessage::WriteSdp(uint32_t id, const std::string& sdpType, const std::string& sdp) {
    Json::Value content;
    content["type"] = sdpType;
    content["sdp"] = sdp;
    Json::Value root;
    root["type"] = "sdp";
    root["id"] = Json::UInt(id);
    root["error"] = "";
    root["content"] = JsonWireFormat::Write(content);
    return JsonWireFormat::Write(root);
}

namespace {

// A message that names a viewer and carries nothing else.
std::string WriteBare(const char* type, uint32_t id) {
    Json::Value root;
    root["type"] = type;
    root["id"] = Json::UInt(id);
    root["error"] = "";
    root["content"] = "";
    return JsonWireFormat::Write(root);
}

}  // namespace

std::string BroadcasterMessage::WriteLive(uint32_t id) { return WriteBare("live", id); }

std::string BroadcasterMessage::WriteLeave(uint32_t id) { return WriteBare("leave", id); }

bool BroadcasterMessage::Parse(const char* payload, size_t length, BroadcasterMessage* out, std::string* error) {
    Json::Value root;
    if (!JsonWireFormat::Parse(payload, length, &root, error)) {
        return false;
    }
    BroadcasterMessage message;
    try {
        message.type = root["type"].asString();
        message.id = root["id"].asUInt();
        message.content = root["content"].asString();
        if (message.type == "sdp") {
            Json::Value content;
            if (!JsonWireFormat::Parse(message.content, &content, error)) {
                return false;
            }
            // The relay's content "type" is informational only; a wrong kind must not lose the answer.
            const Json::Value& sdpType = content["type"];
            if (sdpType.isConvertibleTo(Json::stringValue)) {
                message.sdpType = sdpType.asString();
            }
            message.sdp = content["sdp"].asString();
        }
    } catch (const Json::Exception& e) {
        if (error) {
            *error = e.what();
        }
        return false;
    }
    *out = std::move(message);
    return true;
}

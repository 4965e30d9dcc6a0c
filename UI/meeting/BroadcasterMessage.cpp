/*
 * Builds and reads the JSON envelopes exchanged with the relay. Each envelope carries type, id,
 * error and content. For SDP messages, content holds a second JSON document written as a string,
 * so Parse reads it in two layers.
 */
#include "BroadcasterMessage.h"

#include <json/value.h>

#include "JsonWireFormat.h"

// The inner document is serialized before it goes into "content", so the relay sees one string
// field and Parse must parse it a second time.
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

std::string BroadcasterMessage::WriteGone(uint32_t id) { return WriteBare("gone", id); }

std::string BroadcasterMessage::WriteQuiet(uint32_t id) { return WriteBare("quiet", id); }

std::string BroadcasterMessage::WriteBack(uint32_t id) { return WriteBare("back", id); }

std::string BroadcasterMessage::WriteLeave(uint32_t id) { return WriteBare("leave", id); }

// Content is the rate as decimal text with id 0; a negative rate is sent as "0", e.g. -5 becomes
// "0".
std::string BroadcasterMessage::WriteLowLayer(int kbps) {
    Json::Value root;
    root["type"] = "low_layer";
    root["id"] = Json::UInt(0);
    root["error"] = "";
    root["content"] = std::to_string(kbps < 0 ? 0 : kbps);
    return JsonWireFormat::Write(root);
}

// Accepts one to six digits only, with no sign or spaces, so value cannot overflow an int (at most
// 999999); then anything above 100000 is refused. "250" yields 250, while "-1", "1e3" and
// "1000000" return false. *kbps is written only on success.
bool BroadcasterMessage::ReadLowLayer(const BroadcasterMessage& message, int* kbps) {
    if (message.type != "low_layer" || message.content.empty() || message.content.size() > 6) return false;
    int value = 0;
    for (char c : message.content) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 100000) return false;
    *kbps = value;
    return true;
}

bool BroadcasterMessage::Parse(const char* payload, size_t length, BroadcasterMessage* out, std::string* error) {
    Json::Value root;
    if (!JsonWireFormat::Parse(payload, length, &root, error)) {
        return false;
    }
    BroadcasterMessage message;
    // asString and asUInt throw Json::Exception when a field has the wrong kind, e.g. an "id"
    // given as text, and that ends the parse with false.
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

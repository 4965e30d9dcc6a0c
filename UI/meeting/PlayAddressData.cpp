/*
 * Converts the play-address message (type 1, host to viewer) to and from its JSON text. Parse
 * never returns null: when the input is unreadable, the caller gets default values.
 */
#include "PlayAddressData.h"

#include "JsonWireFormat.h"

std::shared_ptr<PlayAddressData> PlayAddressData::Parse(const std::string& text) {
    auto data = std::make_shared<PlayAddressData>();
    Json::Value root;
    if (!JsonWireFormat::Parse(text, &root, nullptr)) {
        return data;
    }
    try {
        // The fields are read into a local and copied over only when every one converts, so a bad
        // member leaves all defaults and never a half-filled address. Missing members read as 0,
        // empty or false.
        PlayAddressData read;
        // The port is cut to 16 bits, for example 70000 becomes 4464.
        read.port = uint16_t(root["port"].asUInt());
        read.path = root["path"].asString();
        read.title = root["title"].asString();
        read.is_webrtc = root["is_webrtc"].asBool();
        read.key = root["key"].asString();
        read.proof = root["proof"].asString();
        *data = read;
    } catch (const Json::Exception&) {
    }
    return data;
}

std::string PlayAddressData::ToJson() const {
    Json::Value root;
    root["port"] = Json::UInt(port);
    root["path"] = path;
    root["title"] = title;
    root["is_webrtc"] = is_webrtc;
    // Empty key and proof are left out of the text, and Parse reads an absent member back as
    // empty.
    if (!key.empty()) root["key"] = key;
    if (!proof.empty()) root["proof"] = proof;
    return JsonWireFormat::Write(root);
}

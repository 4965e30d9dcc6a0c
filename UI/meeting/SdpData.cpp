/*
 * Converts a WebRTC offer or answer (type 6) to and from a JSON object with "type" and "sdp"
 * members.
 */
#include "SdpData.h"

#include "JsonWireFormat.h"

std::shared_ptr<SdpData> SdpData::Parse(const std::string& text) {
    auto data = std::make_shared<SdpData>();
    Json::Value root;
    if (!JsonWireFormat::Parse(text, &root, nullptr)) {
        return data;
    }
    try {
        // Both members are read into a local first, so a conversion failure in either leaves the
        // result empty rather than holding only the type.
        SdpData read;
        read.type = root["type"].asString();
        read.sdp = root["sdp"].asString();
        *data = std::move(read);
    } catch (const Json::Exception&) {
    }
    return data;
}

std::string SdpData::ToJson() const {
    Json::Value root;
    root["type"] = type;
    root["sdp"] = sdp;
    return JsonWireFormat::Write(root);
}

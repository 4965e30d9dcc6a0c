/*
 * Reads and writes the type-5 payload of two unsigned numbers, port and result. A bad text gives
 * zeros.
 */
#include "MirrorData.h"

#include "JsonWireFormat.h"

std::shared_ptr<MirrorData> MirrorData::Parse(const std::string& text) {
    auto data = std::make_shared<MirrorData>();
    Json::Value root;
    if (!JsonWireFormat::Parse(text, &root, nullptr)) {
        return data;
    }
    try {
        MirrorData read;
        read.port = root["port"].asUInt();
        // A negative number or a text makes asUInt throw. read is copied in only after both reads
        // succeed, so the result then keeps zeros.
        read.result = root["result"].asUInt();
        *data = read;
    } catch (const Json::Exception&) {
    }
    return data;
}

// Both members are always written, even when they are zero.
std::string MirrorData::ToJson() const {
    Json::Value root;
    root["port"] = Json::UInt(port);
    root["result"] = Json::UInt(result);
    return JsonWireFormat::Write(root);
}

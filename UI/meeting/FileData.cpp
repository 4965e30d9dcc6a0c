/*
 * Reads and writes the type-3 file offer. Parse gives an empty FileData on a bad text. The
 * optional size and digest are kept only when valid; otherwise they stay -1 and empty.
 */
#include "FileData.h"

#include "FileDigest.h"
#include "JsonWireFormat.h"

std::shared_ptr<FileData> FileData::Parse(const std::string& text) {
    auto data = std::make_shared<FileData>();
    Json::Value root;
    if (!JsonWireFormat::Parse(text, &root, nullptr)) {
        return data;
    }
    try {
        FileData read;
        read.port = root["port"].asUInt();
        read.id = root["id"].asString();
        read.name = root["name"].asString();
        // A negative or non-integral size keeps -1, "not known"; for example "size":-5 reads as
        // not known.
        if (root["size"].isIntegral() && root["size"].asInt64() >= 0) read.size = root["size"].asInt64();
        if (root["sha256"].isString() && FileDigest::IsSha256Hex(root["sha256"].asString()))
            read.sha256 = root["sha256"].asString();
        *data = std::move(read);
    } catch (const Json::Exception&) {
    }
    return data;
}

std::string FileData::ToJson() const {
    Json::Value root;
    root["port"] = Json::UInt(port);
    root["id"] = id;
    root["name"] = name;
    // Written only when known, so a size of -1 leaves the member out, as peers without it write.
    if (size >= 0) root["size"] = Json::Int64(size);
    if (!sha256.empty()) root["sha256"] = sha256;
    return JsonWireFormat::Write(root);
}

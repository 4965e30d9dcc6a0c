/*
 * Reads and writes the type-8 refusal. Reasons travel as words, and a missing or unknown word
 * reads as kOther.
 */
#include "FileRefusalData.h"

#include "JsonWireFormat.h"

namespace {
const char* const kQueueFullWord = "queue_full";
const char* const kUnverifiedWord = "unverified";
}

std::shared_ptr<FileRefusalData> FileRefusalData::Parse(const std::string& text) {
    auto data = std::make_shared<FileRefusalData>();
    Json::Value root;
    // Each member's kind is checked rather than relying on exceptions, so a root that is not an
    // object, or a member of the wrong kind, just leaves the defaults.
    if (!JsonWireFormat::Parse(text, &root, nullptr) || !root.isObject()) return data;
    if (root["id"].isString()) data->id = root["id"].asString();
    if (root["reason"].isString()) {
        const std::string reason = root["reason"].asString();
        if (reason == kQueueFullWord) data->reason = kQueueFull;
        if (reason == kUnverifiedWord) data->reason = kUnverified;
    }
    return data;
}

std::string FileRefusalData::ToJson() const {
    Json::Value root;
    root["id"] = id;
    // kOther is written as "other", which matches neither known word and so reads back as kOther.
    root["reason"] = reason == kQueueFull ? kQueueFullWord : reason == kUnverified ? kUnverifiedWord : "other";
    return JsonWireFormat::Write(root);
}

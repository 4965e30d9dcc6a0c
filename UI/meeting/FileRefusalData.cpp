#include "FileRefusalData.h"

#include "JsonWireFormat.h"

namespace {
const char* const kQueueFullWord = "queue_full";
}

std::shared_ptr<FileRefusalData> FileRefusalData::Parse(const std::string& text) {
    auto data = std::make_shared<FileRefusalData>();
    Json::Value root;
    if (!JsonWireFormat::Parse(text, &root, nullptr) || !root.isObject()) return data;
    if (root["id"].isString()) data->id = root["id"].asString();
    if (root["reason"].isString() && root["reason"].asString() == kQueueFullWord) data->reason = kQueueFull;
    return data;
}

std::string FileRefusalData::ToJson() const {
    Json::Value root;
    root["id"] = id;
    root["reason"] = reason == kQueueFull ? kQueueFullWord : "other";
    return JsonWireFormat::Write(root);
}

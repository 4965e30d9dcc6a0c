/*
 * Writes and reads the messages of the file-transfer channel. Each message is an outer JSON object
 * with an integer "type" and a "content" member that holds a second JSON document serialised as a
 * string. Each Write function fills in one type's content and wraps it. Parse undoes both layers,
 * reads the members that belong to the type, and writes its result only when everything succeeded.
 */
#include "TransportMessage.h"

#include <json/value.h>

#include "JsonWireFormat.h"

namespace {

// The content is serialised to text and stored as a string member, which is why Parse must parse
// "content" a second time.
std::string Wrap(int type, const Json::Value& content) {
    Json::Value root;
    root["type"] = type;
    root["content"] = JsonWireFormat::Write(content);
    return JsonWireFormat::Write(root);
}

// A task's content always starts at progress 0.
Json::Value TaskContent(uint32_t userId, const std::string& taskId, const std::string& path) {
    Json::Value content;
    content["user_id"] = Json::UInt(userId);
    content["task_id"] = taskId;
    content["path"] = path;
    content["progress"] = 0;
    return content;
}

}  // namespace

std::string TransportMessage::WriteAddTask(uint32_t userId, const std::string& taskId, const std::string& path,
                                           const std::string& address) {
    Json::Value content = TaskContent(userId, taskId, path);
    // The address is written only when it is not empty. Parse reads a missing address as empty.
    if (!address.empty()) content["address"] = address;
    return Wrap(kAddTask, content);
}

std::string TransportMessage::WriteCancelTask(const std::string& taskId) {
    // A cancel message carries only the task id; its user id is 0 and its path is empty.
    return Wrap(kCancelTask, TaskContent(0, taskId, std::string()));
}

std::string TransportMessage::WritePort(uint32_t port) {
    Json::Value content;
    content["port"] = Json::UInt(port);
    return Wrap(kPort, content);
}

std::string TransportMessage::WriteFileReady(uint32_t userId, const std::string& taskId, const std::string& path,
                                             const std::string& sha256) {
    Json::Value content;
    content["user_id"] = Json::UInt(userId);
    content["task_id"] = taskId;
    content["path"] = path;
    // The hash is left out when empty, and Parse fills sha256 only when the member is a string.
    if (!sha256.empty()) content["sha256"] = sha256;
    return Wrap(kFileReady, content);
}

std::string TransportMessage::WriteProgress(const std::string& taskId, int progress) {
    Json::Value content;
    content["task_id"] = taskId;
    content["progress"] = progress;
    return Wrap(kProgress, content);
}

std::string TransportMessage::WriteTaskEnded(const std::string& taskId, const std::string& reason) {
    Json::Value content;
    content["task_id"] = taskId;
    content["reason"] = reason;
    return Wrap(kTaskEnded, content);
}

// The result is kNotJson when either layer fails to parse, and kBadMember when a member fails to
// convert. out is written only on kOk. A type that is not listed parses as kOk with only its type
// set.
TransportMessage::ParseResult TransportMessage::Parse(const char* payload, size_t length, TransportMessage* out,
                                                      std::string* error) {
    Json::Value root;
    if (!JsonWireFormat::Parse(payload, length, &root, error)) {
        return ParseResult::kNotJson;
    }
    TransportMessage message;
    try {
        // A "type" that is not a number throws here and gives kBadMember.
        message.type = root["type"].asInt();
        if (message.type == kAddTask || message.type == kCancelTask || message.type == kPort ||
            message.type == kFileReady || message.type == kProgress || message.type == kTaskEnded) {
            Json::Value content;
            if (!JsonWireFormat::Parse(root["content"].asString(), &content, error)) {
                return ParseResult::kNotJson;
            }
            switch (message.type) {
            case kPort:
                message.port = content["port"].asUInt();
                break;
            case kFileReady:
                message.userId = content["user_id"].asUInt();
                message.taskId = content["task_id"].asString();
                message.path = content["path"].asString();
                if (content["sha256"].isString()) message.sha256 = content["sha256"].asString();
                break;
            case kProgress:
                message.taskId = content["task_id"].asString();
                message.progress = content["progress"].asInt();
                break;
            case kTaskEnded:
                message.taskId = content["task_id"].asString();
                message.reason = content["reason"].asString();
                break;
            // This default covers kAddTask and kCancelTask, which share the task layout that
            // TaskContent writes.
            default:
                message.userId = content["user_id"].asUInt();
                message.taskId = content["task_id"].asString();
                message.path = content["path"].asString();
                message.progress = content["progress"].asInt();
                // Only an add message carries an address.
                if (message.type == kAddTask) message.address = content["address"].asString();
                break;
            }
        }
    } catch (const Json::Exception& e) {
        if (error) {
            *error = e.what();
        }
        return ParseResult::kBadMember;
    }
    *out = std::move(message);
    return ParseResult::kOk;
}

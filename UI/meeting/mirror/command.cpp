/*
 * Parses command bodies and reads their type through each subclass's own ReadType, and writes
 * replies with version and type filled in.
 */
#include "command.h"

#include <exception>

#include "JsonWireFormat.h"

namespace mirror {

bool Command::Parse(const char* text, size_t length) {
    std::string readerError;
    if (!JsonWireFormat::Parse(text, length, &value, &readerError)) {
        errorCode = kJsonError;
        errorText = "json parse error!";
        return false;
    }
    try {
        ReadType();
    } catch (const std::exception& error) {
        errorCode = kTypeError;
        errorText = error.what();
        // After a read that throws, type holds kUnknown rather than a half-read value.
        type = RequestCommand::kUnknown;
    }
    return errorCode == kNoError;
}

void RequestCommand::ReadType() {
    // Read through a const reference: the mutable operator[] would add the member.
    const Json::Value& body = value;
    const int read = body[kTypeMember].asInt();
    // Only -1 through 2 are kept, so 7 or -5 become kUnknown.
    type = (read >= kHeartbeat && read <= kDisconnect) ? read : kUnknown;
}

void ResponseCommand::ReadType() {
    const Json::Value& body = value;
    type = body[kTypeMember].asInt();
}

std::string ResponseCommand::Serialize() {
    // A non-object value, such as a fresh null, is replaced by an empty object so that members can
    // be set on it.
    if (!value.isObject()) value = Json::Value(Json::objectValue);
    if (!value.isMember(kVersionMember)) value[kVersionMember] = kVersion;
    value[kTypeMember] = type;
    return JsonWireFormat::Write(value);
}

}  // namespace mirror

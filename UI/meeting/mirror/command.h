// MirrorCommand, the phone's command protocol in both directions: a 4-byte big-endian
// body length, then a JSON body {"version", "type", "data"}. Requests are read leniently
// (comments allowed); replies are written in the compact form with members in
// ascending order of their names and one line feed at the end.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace mirror {

class Command {
public:
    static constexpr const char* kVersionMember = "version";
    static constexpr const char* kTypeMember = "type";
    static constexpr const char* kDataMember = "data";
    static constexpr const char* kVersion = "1.0";

    // Error codes.
    static constexpr int kNoError = 0;
    static constexpr int kJsonError = 1;
    static constexpr int kTypeError = 2;

    virtual ~Command() = default;

    // Parses the body and reads the type. Bad JSON: error code 1 and "json parse
    // error!"; a type that cannot be read: error code 2 with the reader's text. True
    // when the error code is 0.
    bool Parse(const char* text, size_t length);

    Json::Value value;
    int type = 0;
    int errorCode = kNoError;
    std::string errorText;

protected:
    // Reads `type` from `value`; may throw what jsoncpp throws for a value of the wrong
    // kind.
    virtual void ReadType() = 0;
};

class RequestCommand : public Command {
public:
    // Request types; any other value reads as kUnknown.
    static constexpr int kUnknown = -2;
    static constexpr int kHeartbeat = -1;
    static constexpr int kConnect = 0;
    static constexpr int kAccepted = 1;
    static constexpr int kDisconnect = 2;

protected:
    // A missing "type" reads as 0, a connect request.
    void ReadType() override;
};

class ResponseCommand : public Command {
public:
    static constexpr int kHeartbeatReply = -1;
    static constexpr int kReply = 0;

    // Adds "version" when missing, sets "type" and writes the body.
    std::string Serialize();

protected:
    void ReadType() override;
};

}  // namespace mirror

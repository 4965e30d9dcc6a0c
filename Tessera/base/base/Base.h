#pragma once

#include <QObject>

#include <json/json.h>

#include <cstdint>
#include <string>

// QObject base of the account module's request and data classes: JSON
// helpers and the host configuration the account requests depend on.
// Configuration is read through the bridge on every call, so a host that
// changes a value is seen at the next request.
class Base : public QObject {
    Q_OBJECT
public:
    explicit Base(QObject* parent = nullptr) : QObject(parent) {}
    ~Base() override = default;

    // Bearer token of the signed-in user; empty here and for anyone not signed in.
    virtual std::string token() { return std::string(); }

    // Member readers: each treats the member as untrusted and checks its type.
    static int GetInt(const Json::Value& object, const char* key);           // -1 unless an int
    static int64_t GetInt64(const Json::Value& object, const char* key);     // -1 unless an integer
    static std::string GetString(const Json::Value& object, const char* key);  // "" unless a string
    static Json::Value GetValue(const Json::Value& object, const char* key);  // null when missing
    static double GetDouble(const Json::Value& object, const char* key);

    // Null for text that is not JSON. The failure is reported without the
    // text itself, which may carry a password or a token.
    static Json::Value ParseJson(const std::string& text);
    // jsoncpp's styled text, the form of every JSON text this layer writes.
    static std::string StyledText(const Json::Value& value);

    // Primary screen's logical DPI / 96, fixed at the first call; 1 without a screen.
    static double ScreenScale();

    static std::string HostUrl();
    static std::string ApiUrl(const std::string& path);
    static std::string AppVersion();
    static std::string AppName();
    static int ChannelId();
    static int ProductType();
    static bool IsRelease();
    static int Platform() { return 1; }
    static int ProtocolVersion() { return 100; }

    // 16-character key for the body and the result of protocol version 100,
    // "" for any other version.
    static std::string CryptKey(int version);
    // Salt appended to the signed text; shared with the account service.
    static std::string SignSalt();
    // PEM file of the CA that the account service's certificate must chain
    // to; "" trusts the system store.
    static std::string CaFile();

    // Built-in values; each can be replaced through the bridge's settings
    // store under the key named beside it in Base.cpp.
    static const char* const kDefaultReleaseKey;
    static const char* const kDefaultTestKey;
    static const char* const kDefaultSignSalt;
};

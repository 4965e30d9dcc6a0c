#include "Base.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <memory>
#include <mutex>

#include "corelink.h"

const char* const Base::kDefaultReleaseKey = "morvo.zk_%^&*_91";
const char* const Base::kDefaultTestKey = "pulse.qv_1986_43";
const char* const Base::kDefaultSignSalt = "tq#7Ls9@vR2e!xKp4";

namespace {

// Settings store keys that replace the built-in secrets.
const char kReleaseKeySetting[] = "tessera.crypt_key.release";
const char kTestKeySetting[] = "tessera.crypt_key.test";
const char kSignSaltSetting[] = "tessera.sign_salt";

bg::Value Config(const char* key, const bg::Value& def)
{
    if (!CD || !CD->appInfo) return def;
    return CD->appInfo->GetConfig(key, def, 0);
}

std::string StoredSecret(const char* key, const char* builtIn)
{
    if (CD && CD->settings) {
        bool found = false;
        std::string value = CD->settings->GetText(key, &found);
        if (found && !value.empty()) return value;
    }
    return builtIn;
}

}  // namespace

int Base::GetInt(const Json::Value& object, const char* key)
{
    if (!object.isObject()) return -1;
    const Json::Value& v = object[key];
    return v.isInt() ? v.asInt() : -1;
}

int64_t Base::GetInt64(const Json::Value& object, const char* key)
{
    if (!object.isObject()) return -1;
    const Json::Value& v = object[key];
    return v.isInt64() ? v.asInt64() : -1;
}

std::string Base::GetString(const Json::Value& object, const char* key)
{
    if (!object.isObject()) return std::string();
    const Json::Value& v = object[key];
    return v.isString() ? v.asString() : std::string();
}

Json::Value Base::GetValue(const Json::Value& object, const char* key)
{
    if (!object.isObject() || !object.isMember(key)) return Json::Value();
    return object[key];
}

double Base::GetDouble(const Json::Value& object, const char* key)
{
    if (!object.isObject()) return 0;
    const Json::Value& v = object[key];
    if (v.isNumeric() && !v.isBool()) return v.asDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = QString::fromStdString(v.asString()).trimmed().toDouble(&ok);
        return ok ? d : 0;
    }
    return 0;
}

Json::Value Base::ParseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
        std::fprintf(stderr, "解析json error: %zu bytes\n", text.size());
        std::fflush(stderr);
        BridgeLog(bg::Logger::Error, "解析json报错 %zu bytes", text.size());
        return Json::Value();
    }
    return root;
}

std::string Base::StyledText(const Json::Value& value)
{
    return value.toStyledString();
}

double Base::ScreenScale()
{
    static std::once_flag once;
    static double scale = 1.0;
    std::call_once(once, [] {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
        if (QScreen* screen = QGuiApplication::primaryScreen()) scale = screen->logicalDotsPerInch() / 96.0;
    });
    return scale;
}

std::string Base::HostUrl()
{
    return Config("host", bg::Value("")).toStdString();
}

std::string Base::ApiUrl(const std::string& path)
{
    return HostUrl() + path;
}

std::string Base::AppVersion()
{
    return CD && CD->appInfo ? CD->appInfo->GetVersion() : std::string();
}

std::string Base::AppName()
{
    return CD && CD->appInfo ? CD->appInfo->GetName() : std::string();
}

int Base::ChannelId()
{
    return Config("channel_id", bg::Value(0)).toInt(0);
}

int Base::ProductType()
{
    return Config("product_type", bg::Value(0)).toInt(0);
}

bool Base::IsRelease()
{
    return Config("release", bg::Value(true)).toBool(true);
}

std::string Base::CryptKey(int version)
{
    if (version != 100) return std::string();
    return IsRelease() ? StoredSecret(kReleaseKeySetting, kDefaultReleaseKey)
                       : StoredSecret(kTestKeySetting, kDefaultTestKey);
}

std::string Base::SignSalt()
{
    return StoredSecret(kSignSaltSetting, kDefaultSignSalt);
}

std::string Base::CaFile()
{
    return Config("ca_file", bg::Value("")).toStdString();
}

#include "VipData.h"

#include "VipNet.h"

#include <QDesktopServices>
#include <QUrl>

#include "corelink.h"

VipData* VipData::Instance()
{
    static VipData* instance = new VipData();  // lives until the module is unloaded
    return instance;
}

bool VipData::HasUserId(const Json::Value& object)
{
    return object.isObject() && object["user_id"].isInt();
}

bool VipData::FromJson(const Json::Value& object)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!HasUserId(object)) {
        // Without a user id nobody is signed in: nothing of the object is kept.
        ClearLocked();
        return false;
    }
    userId_ = object["user_id"].asInt();
    userName_ = GetString(object, "user_name");
    email_ = GetString(object, "email");
    telephone_ = GetString(object, "telphone");
    nickName_ = GetString(object, "nick_name");
    avatar_ = GetString(object, "avatar");
    token_ = GetString(object, "token");
    return true;
}

std::string VipData::ToJson() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value object(Json::objectValue);
    object["name"] = DisplayNameLocked(std::string());
    object["avatar"] = avatar_;
    object["user_id"] = userId_;
    object["token"] = token_;
    return StyledText(object);
}

void VipData::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
}

void VipData::ClearLocked()
{
    userId_ = 0;
    userName_.clear();
    email_.clear();
    telephone_.clear();
    nickName_.clear();
    avatar_.clear();
    token_.clear();
}

bool VipData::IsLogin() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return userId_ != 0;
}

std::string VipData::DisplayName(const std::string& preference) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return DisplayNameLocked(preference);
}

std::string VipData::DisplayNameLocked(const std::string& preference) const
{
    const std::string id = std::to_string(userId_);
    if (preference.empty()) {
        if (!userName_.empty()) return userName_;
        if (!telephone_.empty()) return telephone_;
        if (!email_.empty()) return email_;
        return id;
    }
    const std::string* field = nullptr;
    if (preference == "telphone") field = &telephone_;
    else if (preference == "email") field = &email_;
    else if (preference == "nickname") field = &nickName_;
    return field && !field->empty() ? *field : id;
}

std::string VipData::UserIdText() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::to_string(userId_);
}

std::string VipData::Avatar() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return avatar_;
}

std::string VipData::token()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return token_;
}

void VipData::SendStateSignal() const
{
    if (CD && CD->signalBus) CD->signalBus->Emit("vipstate_sig", bg::Value(ToJson()));
}

void VipData::OpenWebPage()
{
    VipNet::Instance()->GetJumpWebUrl("user-center", &VipData::OpenJumpUrl);
}

void VipData::OpenJumpUrl(int errcode, const std::string& errmsg, const std::string& result)
{
    if (errcode != 0) {
        BridgeLog(bg::Logger::Error, "vip_getJumpWebUrl err: %s", errmsg.c_str());
        return;
    }
    const QUrl url(QString::fromStdString(GetString(ParseJson(result), "jump_url")), QUrl::TolerantMode);
    if (url.isEmpty()) return;
    // The address comes from the network: only web pages are handed to the
    // desktop, never a local file or another program's scheme.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https")) {
        BridgeLog(bg::Logger::Error, "vip_getJumpWebUrl err: refused address scheme %s",
                  scheme.toStdString().c_str());
        return;
    }
    QDesktopServices::openUrl(url);
}

#include "VipNet.h"

#include "MachineIdSource.h"
#include "MachineIdentity.h"
#include "VipData.h"

#include "corelink.h"

VipNet* VipNet::Instance()
{
    static VipNet* instance = new VipNet();  // lives until the module is unloaded
    return instance;
}

MachineIdentity& VipNet::Identity()
{
    static MachineIdentity identity(CreateMachineIdSource());
    return identity;
}

std::string VipNet::token()
{
    return VipData::Instance()->token();
}

void VipNet::AddIdentity(Json::Value& object)
{
    MachineIdentity& identity = Identity();
    object["mac_addr"] = identity.MacAddress();
    object["device_name"] = identity.DeviceName();
    object["machine_code"] = identity.MachineCode();
}

Json::Value VipNet::LoginByAccountParams(const std::string& account, const std::string& password)
{
    Json::Value object(Json::objectValue);
    object["product_type"] = ProductType();
    object["account"] = account;
    object["password"] = password;
    AddIdentity(object);
    object["net_url"] = ApiUrl("/user/checkLoginByAccount");
    return object;
}

Json::Value VipNet::LoginByWechatCodeParams(const std::string& code)
{
    Json::Value object(Json::objectValue);
    object["product_type"] = ProductType();
    object["code"] = code;
    AddIdentity(object);
    object["net_url"] = ApiUrl("/user/checkLoginByWechatCode");
    return object;
}

Json::Value VipNet::VersionCheckParams()
{
    Json::Value object(Json::objectValue);
    object["app_name"] = AppName();
    AddIdentity(object);
    object["net_url"] = ApiUrl("/versionCheck");
    return object;
}

Json::Value VipNet::GetJumpWebUrlParams(const std::string& jumpTarget)
{
    Json::Value object(Json::objectValue);
    object["jump_target"] = jumpTarget;
    object["product_type"] = ProductType();
    object["token"] = token();
    object["net_url"] = ApiUrl("/user/getJumpJsWebUrl");
    return object;
}

void VipNet::LoginByAccount(const std::string& account, const std::string& password, NetCallback callback)
{
    Request(StyledText(LoginByAccountParams(account, password)), std::move(callback));
}

void VipNet::LoginByWechatCode(const std::string& code, NetCallback callback)
{
    Request(StyledText(LoginByWechatCodeParams(code)), std::move(callback));
}

void VipNet::VersionCheck(NetCallback callback)
{
    Request(StyledText(VersionCheckParams()), std::move(callback));
}

void VipNet::GetWechatWebQRCode(NetCallback callback)
{
    Json::Value object(Json::objectValue);
    object["net_url"] = ApiUrl("/wechat/getWechatWebQRCode");
    Request(StyledText(object), std::move(callback));
}

int VipNet::CheckWechatScanBody(const std::string& bodyText, std::string* errmsg, std::string* result,
                                const std::shared_ptr<QJ_Client::Cancel>& cancel)
{
    Json::Value object(Json::objectValue);
    object["body_text"] = bodyText;
    object["net_url"] = ApiUrl("/user/checkWechatScanBody");
    return RequestSync(StyledText(object), errmsg, result, cancel);
}

void VipNet::GetJumpWebUrl(const std::string& jumpTarget, NetCallback callback)
{
    Request(StyledText(GetJumpWebUrlParams(jumpTarget)), std::move(callback));
}

std::string VipNet::CheckParams(const std::string& params, std::string* url)
{
    const Json::Value object = ParseJson(params);
    if (object.isNull()) return "invalid net params";
    *url = GetString(object, "net_url");
    if (url->empty()) return "net_url field is empty!";
    return std::string();
}

void VipNet::Request(const std::string& params, NetCallback callback)
{
    std::string url;
    const std::string error = CheckParams(params, &url);
    if (!error.empty()) {
        // The parameters may hold a password: only their size is logged.
        BridgeLog(bg::Logger::Error, "%s:%zu bytes", error.c_str(), params.size());
        if (callback) callback(-1, error, std::string());
        return;
    }
    PostAsync(url, SignParams(params), std::move(callback), true, token());
}

int VipNet::RequestSync(const std::string& params, std::string* errmsg, std::string* result,
                        const std::shared_ptr<QJ_Client::Cancel>& cancel)
{
    std::string url;
    const std::string error = CheckParams(params, &url);
    if (!error.empty()) {
        BridgeLog(bg::Logger::Error, "%s:%zu bytes", error.c_str(), params.size());
        if (errmsg) *errmsg = error;
        return -1;
    }
    return PostSync(url, SignParams(params), true, token(), errmsg, result, cancel);
}

#pragma once

#include "BaseNet.h"

#include <string>

class MachineIdentity;

// The account service's endpoints. One instance, made on first use on the
// GUI thread (its queued results are delivered there).
class VipNet : public BaseNet {
    Q_OBJECT
public:
    static VipNet* Instance();

    // The signed-in user's token from the user record.
    std::string token() override;

    void LoginByAccount(const std::string& account, const std::string& password, NetCallback callback);
    void LoginByWechatCode(const std::string& code, NetCallback callback);
    void VersionCheck(NetCallback callback);
    void GetWechatWebQRCode(NetCallback callback);
    // Synchronous (the scan poll's thread); cancel ends it early.
    int CheckWechatScanBody(const std::string& bodyText, std::string* errmsg, std::string* result,
                            const std::shared_ptr<QJ_Client::Cancel>& cancel = nullptr);
    void GetJumpWebUrl(const std::string& jumpTarget, NetCallback callback);

    // params: JSON text of a request object holding "net_url". Refused
    // parameters call back at once, inside this call, with -1.
    void Request(const std::string& params, NetCallback callback);
    int RequestSync(const std::string& params, std::string* errmsg, std::string* result,
                    const std::shared_ptr<QJ_Client::Cancel>& cancel = nullptr);

    // The request objects of the endpoints above, without the common fields.
    Json::Value LoginByAccountParams(const std::string& account, const std::string& password);
    Json::Value LoginByWechatCodeParams(const std::string& code);
    Json::Value VersionCheckParams();
    Json::Value GetJumpWebUrlParams(const std::string& jumpTarget);

    static MachineIdentity& Identity();

private:
    VipNet() = default;
    // Empty when params are usable, else the reason; *url gets "net_url".
    static std::string CheckParams(const std::string& params, std::string* url);
    void AddIdentity(Json::Value& object);
};

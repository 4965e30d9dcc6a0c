#include "AccountResults.h"

#include "VipData.h"

#include <QObject>

bg::Value AccountResults::LoginResult(int errcode, const std::string& errmsg, const std::string& result)
{
    bg::ValueMap map;
    map["errcode"] = bg::Value(errcode);
    map["errmsg"] = bg::Value(errmsg);
    if (errcode != 0) return bg::Value(map);

    // A success must carry a user: an answer that names nobody is a failed
    // login, never a success that leaves the caller guessing.
    const Json::Value user = result.empty() ? Json::Value() : Base::ParseJson(result);
    if (!user.isObject()) {
        map["errcode"] = bg::Value(kUnreadableLogin);
        map["errmsg"] = bg::Value(QObject::tr("登录结果无法识别").toStdString());
        BridgeLog(bg::Logger::Error, "login answer is not a user object (%zu bytes)", result.size());
        return bg::Value(map);
    }
    if (!VipData::HasUserId(user)) {
        map["errcode"] = bg::Value(kUnreadableLogin);
        map["errmsg"] = bg::Value(QObject::tr("登录结果缺少用户ID").toStdString());
        BridgeLog(bg::Logger::Error, "login answer has no user id");
        return bg::Value(map);
    }
    VipData* data = VipData::Instance();
    data->FromJson(user);
    map["result"] = bg::Value(data->ToJson());
    data->SendStateSignal();
    return bg::Value(map);
}

bg::Value AccountResults::NetRequestResult(int errcode, const std::string& errmsg, const std::string& result)
{
    bg::ValueMap map;
    map["errcode"] = bg::Value(errcode);
    map["errmsg"] = bg::Value(errmsg);
    map["result"] = bg::Value(result);
    return bg::Value(map);
}

bg::Value AccountResults::LogoutResult()
{
    VipData* data = VipData::Instance();
    data->Clear();
    bg::ValueMap map;
    map["errcode"] = bg::Value(0);
    map["errmsg"] = bg::Value(std::string());
    map["result"] = bg::Value(data->ToJson());
    return bg::Value(map);
}

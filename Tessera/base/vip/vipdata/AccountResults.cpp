#include "AccountResults.h"

#include "VipData.h"

bg::Value AccountResults::LoginResult(int errcode, const std::string& errmsg, const std::string& result)
{
    bg::ValueMap map;
    map["errcode"] = bg::Value(errcode);
    map["errmsg"] = bg::Value(errmsg);
    if (!result.empty()) {
        const Json::Value user = Base::ParseJson(result);
        // Only an object can describe a user; a bare number or text from the
        // service must not turn into a signed-in record.
        if (user.isObject()) {
            VipData* data = VipData::Instance();
            data->FromJson(user);
            map["result"] = bg::Value(data->ToJson());
            data->SendStateSignal();
        }
    }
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

/*
 * Turns the signalling endpoint's JSON reply, parsed with JsonCpp, into an answer or an error.
 * Http_SwapSDP posts the offer, logs the raw body, parses it and treats a non-zero errcode as
 * failure.
 */
#include "SwapSdp.h"

#include "../utils/DiagnosticLog.h"
#include "../utils/HttpPost.h"

#include <json/json.h>

#include <climits>
#include <memory>

namespace qjrtc {

bool ParseHttpSdpResp(const std::string& body, HttpSdpResp* resp, std::string* error) {
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errs;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(body.data(), body.data() + body.size(), &root, &errs)) {
        *error = errs.empty() ? "reply is not JSON" : errs;
        while (!error->empty() && error->back() == '\n') error->pop_back();
        return false;
    }
    if (root.isNull()) {  // "null" leaves every field at its zero value
        *resp = HttpSdpResp{};
        return true;
    }
    if (!root.isObject()) {
        *error = "reply is not a JSON object";
        return false;
    }
    // Members left out keep their defaults: no errcode counts as 0 and so as success, and no
    // answer leaves Sdp empty.
    HttpSdpResp out;
    const Json::Value& code = root["errcode"];
    if (!code.isNull()) {
        // isIntegral rejects 3.5 and isInt rejects whole numbers outside int, such as 3000000000,
        // so ErrCode always holds the value as sent.
        if (!code.isIntegral() || !code.isInt()) {
            *error = "reply member errcode is not an integer";
            return false;
        }
        out.ErrCode = code.asInt();
    }
    const Json::Value& msg = root["errmsg"];
    if (!msg.isNull()) {
        if (!msg.isString()) {
            *error = "reply member errmsg is not a string";
            return false;
        }
        out.ErrMsg = msg.asString();
    }
    const Json::Value& data = root["data"];
    if (!data.isNull()) {
        if (!data.isObject()) {
            *error = "reply member data is not an object";
            return false;
        }
        const Json::Value& answer = data["answer"];
        if (!answer.isNull()) {
            if (!answer.isString()) {
                *error = "reply member data.answer is not a string";
                return false;
            }
            out.Sdp = answer.asString();
        }
    }
    *resp = std::move(out);
    return true;
}

bool Http_SwapSDP(const std::string& url, const std::string& offer, std::string* answer, std::string* error) {
    std::string body;
    if (!QJPost(url, "application/json;charset=utf-8", offer, &body, error)) return false;
    // Logged before parsing, so a reply that fails to parse still shows in the log.
    DiagnosticLog::Line("resp:  " + body);
    HttpSdpResp resp;
    if (!ParseHttpSdpResp(body, &resp, error)) return false;
    // A non-zero errcode wins over any answer that came with it; the error text is errmsg as the
    // server sent it.
    if (resp.ErrCode != 0) {
        DiagnosticLog::Printf("[swap sdp]--- errcode=%d, errmsg=%s\n", resp.ErrCode, resp.ErrMsg.c_str());
        *error = resp.ErrMsg;
        return false;
    }
    *answer = resp.Sdp;
    return true;
}

}  // namespace qjrtc

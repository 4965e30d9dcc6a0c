#pragma once

#include <string>

#include "corelink.h"

// Turns request outcomes into the result maps {"errcode", "errmsg",
// "result"} that the module hands back to the host.
class AccountResults {
public:
    // Login answer (account or WeChat code): a result holding a user object
    // replaces the user record, emits "vipstate_sig" and puts the record's
    // JSON under "result". Anything else leaves the record alone and the map
    // without "result".
    static bg::Value LoginResult(int errcode, const std::string& errmsg, const std::string& result);
    // Generic request: the outcome as it came.
    static bg::Value NetRequestResult(int errcode, const std::string& errmsg, const std::string& result);
    // Log-out: empties the record (no signal) and answers with it.
    static bg::Value LogoutResult();
};

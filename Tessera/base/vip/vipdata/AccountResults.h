#pragma once

#include <string>

#include "corelink.h"

// Turns request outcomes into the result maps {"errcode", "errmsg",
// "result"} that the module hands back to the host.
class AccountResults {
public:
    // errcode of a login the service reported as done but whose result names
    // no user (not JSON, not an object, no integer "user_id").
    static constexpr int kUnreadableLogin = -10;

    // Login answer (account or WeChat code): a result holding a user object
    // with its id replaces the user record, emits "vipstate_sig" and puts the
    // record's JSON under "result". A failure, or a success whose result
    // names no user (then kUnreadableLogin with a message), leaves the record
    // alone and the map without "result".
    static bg::Value LoginResult(int errcode, const std::string& errmsg, const std::string& result);
    // Generic request: the outcome as it came.
    static bg::Value NetRequestResult(int errcode, const std::string& errmsg, const std::string& result);
    // Log-out: empties the record (no signal) and answers with it.
    static bg::Value LogoutResult();
};

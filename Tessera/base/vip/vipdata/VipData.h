#pragma once

#include "Base.h"

#include <mutex>
#include <string>

// The signed-in user. Written on the GUI thread; the token is also read by
// requests running on other threads, so every field sits behind one lock.
class VipData : public Base {
    Q_OBJECT
public:
    static VipData* Instance();

    // Replaces every field from a login result object; missing or mistyped
    // texts give "". An object without an integer "user_id" describes nobody:
    // the record is emptied (signed out) and false returned.
    bool FromJson(const Json::Value& object);
    static bool HasUserId(const Json::Value& object);
    // The record as the host sees it: {"name", "avatar", "user_id", "token"}.
    std::string ToJson() const;
    void Clear();
    bool IsLogin() const;
    // preference "" picks user name, telephone, email, then the id;
    // "telphone", "email" or "nickname" pick that field, else the id.
    std::string DisplayName(const std::string& preference) const;
    std::string UserIdText() const;
    std::string Avatar() const;
    std::string token() override;

    // Emits "vipstate_sig" with ToJson() on the bridge's signal bus.
    void SendStateSignal() const;
    // Asks for the user-centre address and opens it in the web browser.
    void OpenWebPage();
    // The handler of that request, kept apart so the address check is testable.
    static void OpenJumpUrl(int errcode, const std::string& errmsg, const std::string& result);

    VipData() = default;

private:
    std::string DisplayNameLocked(const std::string& preference) const;
    void ClearLocked();

    mutable std::mutex mutex_;
    int userId_ = 0;
    std::string userName_;
    std::string email_;
    std::string telephone_;
    std::string nickName_;
    std::string avatar_;
    std::string token_;
};

#pragma once

#include <memory>
#include <string>

#include "corelink.h"

class TesseraObj;

// The component "Tessera" that the bridge makes through get_component. Every
// command returns the component's address at once; answers travel only
// through the command's callback (see TesseraCommand.h for when).
class ModuleTessera : public bg::Bridge_B {
public:
    ModuleTessera();
    ~ModuleTessera() override;

    bool Init() override;
    bool Start() override;
    bool Uninit() override;
    bg::Value OnCall(const char* from, int cmd, const bg::Value& arg, bg::Callback callback) override;

    TesseraObj* Object() const { return obj_.get(); }

    // Request outcomes turned into the host's result maps (GUI thread).
    static void OnNetRequestResult(const bg::Callback& callback, int errcode, const std::string& errmsg,
                                   const std::string& result);
    static void OnAccountLoginResult(const bg::Callback& callback, int errcode, const std::string& errmsg,
                                     const std::string& result);
    static void OnWechatLoginResult(const bg::Callback& callback, int errcode, const std::string& errmsg,
                                    const std::string& result);

private:
    void ShowMessage(int cmd, const bg::Value& arg, const bg::Callback& callback);
    void ShowUserInfo(const bg::Value& arg);
    void StopBackgroundWork();

    std::unique_ptr<TesseraObj> obj_;
};

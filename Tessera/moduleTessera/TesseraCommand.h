#pragma once

// Command numbers the module answers through bg::Interface::Call with the
// component name "Tessera". Hosts keep their own copy of these numbers; they
// never link against the module.
namespace TesseraCommand {
enum : int {
    MakeFrameless = 100,      // QWidget* window; never answers
    ShowNote = 200,           // {"parent", "text"} or text; answers 1 OK / 0 closed, inside the modal loop
    ShowConfirm = 201,        // as ShowNote, with OK and Cancel
    MessageRangeFirst = 202,  // 202-209: read, show nothing, never answer
    MessageRangeLast = 209,
    ShowUserInfo = 210,       // {"parent", window options}; never answers
    NetRequest = 300,         // JSON text with "net_url"; answers later
    LoginByAccount = 301,     // {"account", "password" digest}; answers later
    LoginByWechatCode = 302,  // the WeChat code; answers later
    WechatQrLogin = 303,      // answers later, once per step
    Logout = 310,             // answers inside the call
    VersionCheck = 311,       // answers inside the call once an answer is cached
};
}  // namespace TesseraCommand

// A stand-in for the account module, loaded by the bridge under the name
// "Tessera". It answers the sign-in commands the way the real module does
// (results later on the GUI thread, QR reports through the 303 callback) and
// notes every request in the bridge data store ("standin.*"), where a test
// reads it and also sets what the next answers say.
#include <string>

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include "StandInModule.h"

CORELINK_API bg::Interface* CD = nullptr;

namespace {

// Test hook: delivers one scan report {"state", "wxcode"} through the kept
// 303 callback.
const int kScanReportCommand = 900;

// Init, Start and Uninit do nothing and always succeed; all behaviour sits in OnCall.
class LoginStandIn : public bg::Bridge_B {
public:
    bool Init() override { return true; }
    bool Start() override { return true; }
    bool Uninit() override { return true; }

    // Whatever the command, OnCall returns this module's own pointer; the actual answers reach the
    // caller through the callback later. Unknown commands do nothing.
    bg::Value OnCall(const char* /*from*/, int cmd, const bg::Value& arg, bg::Callback callback) override
    {
        switch (cmd) {
        case standin::kMakeFrameless:
            standin::NoteHandOver(static_cast<QWidget*>(arg.toVoid()));
            break;
        case 301: {
            const bg::ValueMap request = arg.toMap();
            const std::string account = request.get_data("account").toStdString();
            Note("standin.301.account", bg::Value(account));
            // The password is noted exactly as received, so a test can check what the dialog sent.
            Note("standin.301.password", request.get_data("password"));
            Count("standin.301.count");
            bg::ValueMap answer;
            // Only the account "alice" succeeds, as user 42. Any other account gets 20001 and the
            // message from standin.301.errmsg, with the built-in text used when that key is empty
            // or unset.
            if (account == "alice") {
                answer["errcode"] = bg::Value(0);
                answer["errmsg"] = bg::Value("");
                answer["result"] = bg::Value(R"({"user_id":42,"name":"Alice","avatar":""})");
            } else {
                answer["errcode"] = bg::Value(20001);
                const std::string errmsg = Get("standin.301.errmsg").toStdString();
                answer["errmsg"] = bg::Value(errmsg.empty() ? "账号或密码错误" : errmsg);
                answer["result"] = bg::Value("");
            }
            Later(callback, bg::Value(answer));
            break;
        }
        case 302: {
            Note("standin.302.code", bg::Value(arg.toStdString()));
            Count("standin.302.count");
            bg::ValueMap answer;
            // An unset errcode reads as 0, so the call succeeds unless a test sets one; a nonzero
            // code brings a fixed message.
            const int errcode = Get("standin.302.errcode").toInt();
            answer["errcode"] = bg::Value(errcode);
            answer["errmsg"] = bg::Value(errcode ? "登录码已失效" : "");
            answer["result"] = bg::Value("");
            Later(callback, bg::Value(answer));
            break;
        }
        case 303: {
            Count("standin.303.count");
            // The callback is kept so command 900 can push scan reports through it later; a new
            // 303 call replaces it.
            qrCallback_ = callback;
            bg::ValueMap answer;
            const int errcode = Get("standin.303.errcode").toInt();
            answer["type"] = bg::Value("net");
            answer["errcode"] = bg::Value(errcode);
            answer["errmsg"] = bg::Value(errcode ? "获取二维码失败" : "");
            answer["wechat_qrcode"] = bg::Value(Get("standin.qr.url").toStdString());
            Later(callback, bg::Value(answer));
            break;
        }
        case kScanReportCommand: {
            const bg::ValueMap scan = arg.toMap();
            bg::ValueMap report;
            report["type"] = bg::Value("scan");
            report["state"] = bg::Value(scan.get_data("state").toInt());
            report["wxcode"] = bg::Value(scan.get_data("wxcode").toStdString());
            bg::Value value(report);
            // Without an earlier 303 call there is no callback, and the report is dropped.
            if (qrCallback_)
                qrCallback_(value);
            break;
        }
        default:
            break;
        }
        return bg::Value(static_cast<void*>(this));
    }

private:
    // Without a data store, Get returns an empty value and Note does nothing.
    bg::Value Get(const char* key) { return dataStore ? dataStore->Get(key) : bg::Value(); }
    void Note(const char* key, const bg::Value& value)
    {
        if (dataStore)
            dataStore->Set(key, value);
    }
    // A missing key reads as 0, so the first call stores 1.
    void Count(const char* key) { Note(key, bg::Value(Get(key).toInt() + 1)); }
    // Posts the answer with zero delay to the application's event loop, so it arrives after OnCall
    // has returned, on the thread running that loop. The copy gives the callback a value it may
    // modify, because the lambda's captured value is const.
    static void Later(const bg::Callback& callback, const bg::Value& value)
    {
        if (!callback)
            return;
        QTimer::singleShot(0, QCoreApplication::instance(), [callback, value] {
            bg::Value copy(value);
            callback(copy);
        });
    }

    bg::Callback qrCallback_;
};

}  // namespace

CORELINK_MODULE_EXPORT bg::Interface* get_component(bg::Admin* admin)
{
    return standin::MakeComponent<LoginStandIn>(admin);
}

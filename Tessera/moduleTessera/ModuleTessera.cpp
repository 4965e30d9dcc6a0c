#include "ModuleTessera.h"

#include <QApplication>
#include <QString>
#include <QWidget>

#include <cstring>

#include "AccountResults.h"
#include "BackgroundTasks.h"
#include "FramelessWidgetHelper.h"
#include "MessageForm.h"
#include "TesseraCommand.h"
#include "TesseraObj.h"
#include "UserInfoDialog.h"
#include "VipNet.h"
#include "WebQRCodeMgr.h"

// The module's own CD: its service pointers are the ones the bridge filled
// into this module's component.
CORELINK_API bg::Interface* CD = nullptr;

namespace {

ModuleTessera* g_module = nullptr;

void CallBack(const bg::Callback& callback, bg::Value value)
{
    if (callback) callback(value);
}

}  // namespace

CORELINK_MODULE_EXPORT bg::Interface* get_component(bg::Admin* admin)
{
    g_module = new ModuleTessera;
    CD = g_module;
    std::strncpy(g_module->name, "Tessera", sizeof g_module->name - 1);
    g_module->name[sizeof g_module->name - 1] = '\0';
    g_module->admin = admin;
    return g_module;
}

ModuleTessera::ModuleTessera() : obj_(new TesseraObj)
{
    // Loaded again in the same process: work may start anew.
    BackgroundTasks::Instance().Resume();
}

ModuleTessera::~ModuleTessera()
{
    BridgeLog(bg::Logger::Error, "------  ~ModuleTessera");
    StopBackgroundWork();
    obj_.reset();
    if (g_module == this) g_module = nullptr;
    if (CD == this) CD = nullptr;
}

bool ModuleTessera::Init()
{
    return true;
}

bool ModuleTessera::Start()
{
    BridgeLog(bg::Logger::Error, "---- start");
    // A host that asks with command 311 itself sets "user_version_check".
    const bool hostChecks = appInfo ? appInfo->GetConfig("user_version_check", bg::Value(false), 0).toBool(false)
                                    : false;
    if (!hostChecks) obj_->CheckVersion(bg::Callback());
    return true;
}

bool ModuleTessera::Uninit()
{
    BridgeLog(bg::Logger::Error, "---- uninit");
    StopBackgroundWork();
    return true;
}

void ModuleTessera::StopBackgroundWork()
{
    // Requests, downloads, the scan poll and the exit countdown end here,
    // before the component goes, and none of them answers afterwards.
    BackgroundTasks::Instance().StopAll();
    WebQRCodeMgr::Instance()->JoinPolls();
}

bg::Value ModuleTessera::OnCall(const char* /*from*/, int cmd, const bg::Value& arg, bg::Callback callback)
{
    switch (cmd) {
    case TesseraCommand::MakeFrameless: {
        auto* window = static_cast<QWidget*>(arg.toVoid());
        if (window) FramelessWidgetHelper::makeFrameless(window);
        break;
    }
    case TesseraCommand::ShowUserInfo:
        ShowUserInfo(arg);
        break;
    case TesseraCommand::NetRequest: {
        const bg::Callback cb = callback;
        VipNet::Instance()->Request(arg.toStdString(), [cb](int errcode, std::string errmsg, std::string result) {
            OnNetRequestResult(cb, errcode, errmsg, result);
        });
        break;
    }
    case TesseraCommand::LoginByAccount: {
        const bg::ValueMap map = arg.toMap();
        const std::string password = map.get_data("password").toStdString();
        const std::string account = map.get_data("account").toStdString();
        const bg::Callback cb = callback;
        VipNet::Instance()->LoginByAccount(account, password,
                                           [cb](int errcode, std::string errmsg, std::string result) {
                                               OnAccountLoginResult(cb, errcode, errmsg, result);
                                           });
        break;
    }
    case TesseraCommand::LoginByWechatCode: {
        const bg::Callback cb = callback;
        VipNet::Instance()->LoginByWechatCode(arg.toStdString(),
                                              [cb](int errcode, std::string errmsg, std::string result) {
                                                  OnWechatLoginResult(cb, errcode, errmsg, result);
                                              });
        break;
    }
    case TesseraCommand::WechatQrLogin:
        WebQRCodeMgr::Instance()->RequestQrPage(callback);
        break;
    case TesseraCommand::Logout:
        CallBack(callback, AccountResults::LogoutResult());
        break;
    case TesseraCommand::VersionCheck:
        obj_->CheckVersion(callback);
        break;
    default:
        if (cmd >= TesseraCommand::ShowNote && cmd <= TesseraCommand::MessageRangeLast) ShowMessage(cmd, arg, callback);
        break;
    }
    return bg::Value(static_cast<void*>(this));
}

void ModuleTessera::ShowMessage(int cmd, const bg::Value& arg, const bg::Callback& callback)
{
    QString text;
    QWidget* parent = nullptr;
    const bg::ValueMap map = arg.toMap();
    if (map.isValid()) {
        parent = static_cast<QWidget*>(map.get_data("parent").toVoid());
        text = QString::fromStdString(map.get_data("text").toStdString());
    } else {
        text = QString::fromStdString(arg.toStdString());
    }

    int type = 0;
    if (cmd == TesseraCommand::ShowNote)
        type = MessageForm::Note;
    else if (cmd == TesseraCommand::ShowConfirm)
        type = MessageForm::Confirm;
    if (type == 0) return;
    // A host without a widget application cannot show a window; Qt would
    // abort the whole process instead.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        BridgeLog(bg::Logger::Error, "message window needs a widget application; command %d dropped", cmd);
        return;
    }

    MessageForm form(type, parent);
    form.setWindowTitle(MessageForm::tr("提示", "Note"));
    const bg::Callback cb = callback;
    QObject::connect(&form, &MessageForm::sig_select, [cb](int selection) { CallBack(cb, bg::Value(selection)); });
    form.setText(text);
    form.exec();
}

void ModuleTessera::ShowUserInfo(const bg::Value& arg)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        BridgeLog(bg::Logger::Error, "user information window needs a widget application");
        return;
    }
    const bg::ValueMap map = arg.toMap();
    auto* parent = static_cast<QWidget*>(map.get_data("parent", bg::Value(0)).toVoid());
    UserInfoDialog* window = obj_->ShowUserInfoDialog(parent);
    if (!window) return;
    if (map.isValid()) window->applyOptions(map);
    window->show();
}

void ModuleTessera::OnNetRequestResult(const bg::Callback& callback, int errcode, const std::string& errmsg,
                                       const std::string& result)
{
    CallBack(callback, AccountResults::NetRequestResult(errcode, errmsg, result));
}

void ModuleTessera::OnAccountLoginResult(const bg::Callback& callback, int errcode, const std::string& errmsg,
                                         const std::string& result)
{
    CallBack(callback, AccountResults::LoginResult(errcode, errmsg, result));
}

void ModuleTessera::OnWechatLoginResult(const bg::Callback& callback, int errcode, const std::string& errmsg,
                                        const std::string& result)
{
    OnAccountLoginResult(callback, errcode, errmsg, result);
}

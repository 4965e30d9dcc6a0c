// The login dialog with the real account module and the stand-in account
// service: account sign-in, the WeChat QR page from picture to sign-in code,
// the user-information window's log-out, and a log that keeps none of the
// secrets that went by.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest/QTest>

#include <cstdlib>
#include <string>
#include <vector>

#include "AccountService.h"
#include "DialogTestApp.h"
#include "LoginDialog.h"
#include "QuarterPicture.h"
#include "LoginUserSink.h"
#include "QJNet.h"
#include "QssManager.h"
#include "ScreenshotOnRequest.h"
#include "corelink.h"

namespace {

const int kLimitMs = 20000;

// Receives the user JSON the dialog reports and keeps only its user_id, which the test polls to
// see the account sign-in finish; text that fails to parse or lacks user_id gives 0.
class RecordingSink : public LoginUserSink {
public:
    void OnUserStateChanged(const std::string& userJson) override
    {
        userId = QJsonDocument::fromJson(QByteArray::fromStdString(userJson)).object().value("user_id").toInt();
    }
    int UserId() const override { return userId; }
    int userId = 0;
};

// The parse result and the error text are both ignored, so the caller gets whatever value holds
// once the reader stops.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

class LoginModuleTest : public ::testing::Test {
protected:
    // The environment and argv are set before InitBridge, the log file before any request is made,
    // and the service is started before its Base and CertPath are handed to the bridge config. The
    // account is added last by reconfiguring the running service with a changed copy of its own
    // config.
    void SetUp() override
    {
        dialogtest::App();
        g_dpiScale = 1.0;
        ASSERT_TRUE(config_.isValid());
        // Config files resolved through XDG_CONFIG_HOME then land in the temporary folder and are
        // removed with it.
        setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1);
        // A static char array, because argv needs non-const char pointers that outlive this call.
        static char name[] = QJ_TEST_PROGRAM_NAME;
        char* argv[] = {name, nullptr};
        ASSERT_TRUE(bg::InitBridge(1, argv));
        log_ = config_.filePath("bridge.log").toStdString();
        ASSERT_TRUE(CD->logger->SetFile(log_));
        CD->appInfo->SetName("QJScreenShare");
        CD->appInfo->SetVersion("2.1.10");
        CD->appInfo->SetConfig("theme_color", bg::Value("#22B591"), 0);
        CD->appInfo->SetConfig("user_version_check", bg::Value(true), 0);

        // The picture is saved here, served by the service at /qr.png, and later recognised on the
        // dialog's label by the colours of its quarters.
        ASSERT_TRUE(logintest::QuarterPicture().save(config_.filePath("qr.png"), "PNG"));
        Json::Value service(Json::objectValue);
        service["files"]["/qr.png"] = config_.filePath("qr.png").toStdString();
        service["qr_page"]["wechat_qrcode"] = "{base}/qr.png";
        service["qr_page"]["wechat_net"] = "{base}/poll?last=$1&t=$2";
        service["qr_page"]["local"] = 1;
        // The poll answers come in list order: first a body with an empty code, then one carrying
        // kWechatCode, which the codes table maps to user 8, "wx-user".
        service["poll"][0]["body"] = "window.wx_errcode=408;window.wx_code='';";
        service["poll"][1]["body"] = std::string("window.wx_errcode=405;window.wx_code='") + kWechatCode + "';";
        service["codes"][kWechatCode] = Parse(std::string(R"({"user_id":8,"user_name":"wx-user","token":")") +
                                              kWechatToken + "\"}");
        ASSERT_TRUE(service_.Start(service));
        CD->appInfo->SetConfig("host", bg::Value(service_.Base()), 0);
        CD->appInfo->SetConfig("ca_file", bg::Value(service_.CertPath()), 0);
        // The QR picture comes from a web host of the public store; the
        // stand-in's certificate stands in for that store here.
        QJ_Client::QJNet::setDefaultCaFile(service_.CertPath());
        bg::SetModuleFolder(QJ_PROGRAM_DIR);
        // Exactly one module must load.
        ASSERT_EQ(bg::LoadModules("Tessera56_vs.dll"), 1);

        // The account's password is known to the service by its digest only.
        Json::Value withUser = service_.Config();
        withUser["users"][kAccount]["password"] = CD->codec->Digest(kPassword);
        withUser["users"][kAccount]["user"] =
            Parse(std::string(R"({"user_id":7,"user_name":"Alice","token":")") + kAccountToken + "\"}");
        ASSERT_TRUE(service_.Configure(withUser));
    }
    void TearDown() override
    {
        bg::UninitBridge();
        bg::SetModuleFolder("");
        QJ_Client::QJNet::setDefaultCaFile("");
    }

    // Uses EXPECT rather than ASSERT so that it can return a value. A missing child, or a null
    // window, records a failure naming the child and yields nullptr.
    template <typename T>
    static T* Child(QWidget* window, const char* name)
    {
        T* child = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // These values are searched for in the log at the end. Each is distinct and unlikely to occur
    // by chance, so a plain substring match is enough.
    static constexpr const char* kAccount = "acct-7c1b";
    static constexpr const char* kPassword = "pw-Secret-1";
    static constexpr const char* kAccountToken = "tok-acct-5e1";
    static constexpr const char* kWechatCode = "WXCODE-7f3a";
    static constexpr const char* kWechatToken = "tok-wechat-9d2";

    // Members are destroyed in reverse order, so service_ stops before config_ removes the folder
    // holding its picture and the log.
    QTemporaryDir config_;
    std::string log_;
    qjtest::AccountService service_;
    RecordingSink sink_;
};

TEST_F(LoginModuleTest, SignInByPasswordAndByQrCodeThenLogOutLeavesNoSecretInTheLog)
{
    // Collects every vipstate_sig payload. sub is kept so the subscription is dropped before
    // states goes out of scope.
    std::vector<Json::Value> states;
    const int sub = CD->signalBus->Subscribe("vipstate_sig", [&](const std::string&, const bg::Value& v, bg::Value&) {
        states.push_back(Parse(v.toStdString()));
    });

    // Account and password, typed.
    LoginDialog dialog(ProgramSettings(CD->settings), nullptr, &sink_);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(Child<QLineEdit>(&dialog, "lineEdit_login_account"), QString::fromLatin1(kAccount));
    QTest::keyClicks(Child<QLineEdit>(&dialog, "lineEdit_login_password"), QString::fromLatin1(kPassword));
    // A click within half a second of another (in any dialog) is refused.
    ASSERT_TRUE(QTest::qWaitFor([] { return LoginDialog::SignInClickTaken(); }, 5000));
    qjtest::ScreenshotOnRequest("login-account-page");
    QTest::mouseClick(Child<QPushButton>(&dialog, "pushButton_login"), Qt::LeftButton);
    // On timeout, the dialog's error label is printed to show why the sign-in failed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink_.userId == 7; }, kLimitMs))
        << Child<QLabel>(&dialog, "label_error")->text().toStdString();
    QTest::mouseClick(Child<QCheckBox>(&dialog, "checkBox_autologin"), Qt::LeftButton);
    // Exactly one account request must reach the service, and it must carry the password's digest
    // rather than the password typed.
    const auto logins = service_.Requests("/user/checkLoginByAccount");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["verdict"].asString(), "ok");
    EXPECT_EQ(logins[0]["params"]["password"].asString(), CD->codec->Digest(kPassword));

    // The QR page: the stand-in's picture, then the scan steps, then a
    // sign-in with the code.
    CD->Call("Tessera", 310, bg::Value(), nullptr);
    QTest::mouseClick(Child<QPushButton>(&dialog, "pushButton_switch"), Qt::LeftButton);
    auto* qr = Child<QLabel>(&dialog, "label_qrcode");
    // Waits until the label holds a non-null pixmap, meaning the picture was fetched and decoded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return qr->pixmap() && !qr->pixmap()->isNull(); }, kLimitMs));
    const QImage shown = qr->pixmap()->toImage();
    // The points sampled sit in the middle of the top-left and bottom-right quarters. For the
    // 64×64 picture these are (16,16), which is red, and (48,48), which is black, and they stay
    // inside those quarters under any uniform scaling.
    EXPECT_EQ(shown.pixel(shown.width() / 4, shown.height() / 4), qRgb(255, 0, 0));
    EXPECT_EQ(shown.pixel(3 * shown.width() / 4, 3 * shown.height() / 4), qRgb(0, 0, 0));
    // ScanState must reach 3 and then 2 as the poll answers advance. The user-8 signal then shows
    // that the sign-in by code went through.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.ScanState() == 3; }, kLimitMs));
    qjtest::ScreenshotOnRequest("login-qr-page");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.ScanState() == 2; }, kLimitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !states.empty() && states.back()["user_id"] == Json::Value(8); },
                                kLimitMs));
    const auto wechat = service_.Requests("/user/checkLoginByWechatCode");
    ASSERT_EQ(wechat.size(), 1u);
    EXPECT_EQ(wechat[0]["verdict"].asString(), "ok");
    EXPECT_EQ(wechat[0]["params"]["code"].asString(), kWechatCode);

    // The user-information window's log-out reaches the host as user 0.
    bg::ValueMap arg;
    // A null parent pointer is passed in the argument map.
    arg["parent"] = bg::Value(static_cast<void*>(nullptr));
    CD->Call("Tessera", 210, bg::Value(arg), nullptr);
    QWidget* window = nullptr;
    // The window is found by object name among the top-level widgets; if several visible ones
    // match, the last one wins.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("UserInfoDialog") && w->isVisible()) window = w;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Child<QLabel>(window, "label_user_username")->text(), QStringLiteral("wx-user"));
    // The QPointer becomes null once the window is deleted, so the wait below proves the log-out
    // destroyed it.
    QPointer<QWidget> alive(window);
    QTest::mouseClick(Child<QToolButton>(window, "toolButton_loginout"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
    // Unsubscribing first means no later signal can replace states.back() before it is checked.
    CD->signalBus->Unsubscribe("vipstate_sig", sub);
    EXPECT_EQ(states.back()["user_id"], Json::Value(0));

    // Every POST the service received must have been answered "ok".
    for (const Json::Value& entry : service_.Requests())
        if (entry["method"].asString() == "POST") EXPECT_EQ(entry["verdict"].asString(), "ok") << entry["path"];

    // The log tells what happened, without what must stay secret.
    QFile logFile(QString::fromStdString(log_));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QByteArray log = logFile.readAll();
    EXPECT_TRUE(log.contains("do_post")) << "the log shows the requests";
    // The machine code and signature are known only from the request the service recorded, so they
    // are added to the values that must not appear in the log.
    const Json::Value sent = logins[0]["params"];
    const std::vector<std::string> secrets = {
        kPassword, CD->codec->Digest(kPassword), kAccountToken, kWechatToken, kWechatCode, kAccount,
        sent["machine_code"].asString(), sent["sign"].asString()};
    for (const std::string& secret : secrets)
        EXPECT_FALSE(log.contains(QByteArray::fromStdString(secret))) << "the log holds " << secret;
}

}  // namespace

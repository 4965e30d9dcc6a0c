// The login dialog against a stand-in account module loaded through the real
// bridge: what it sends, what it stores, what it shows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>
#include <QDir>
#include <QImage>
#include <QElapsedTimer>
#include <QPixmap>

#include <string>
#include <vector>

#include "BridgeFixture.h"
#include "HttpFixture.h"
#include "LoginDialog.h"
#include "QuarterPicture.h"
#include "LoginUserSink.h"
#include "SecretStore.h"

namespace {

// The dialog looks for a stored sign-in this long after it opened.
const int kAutoLoginLookMs = 1000;

// Any click is refused within half a second of the one before, in any dialog.
bool WaitPastClickDebounce()
{
    return QTest::qWaitFor([] { return LoginDialog::SignInClickTaken(); }, 5000);
}

// Returns once every call posted to the GUI thread before it has run: the stand-in
// module answers that way.
bool AnswersHandled()
{
    bool reached = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return reached; }, 5000);
}

class RecordingSink : public LoginUserSink {
public:
    void OnUserStateChanged(const std::string& userJson) override
    {
        records.push_back(userJson);
        userId = QJsonDocument::fromJson(QByteArray::fromStdString(userJson)).object().value("user_id").toInt();
    }
    int UserId() const override { return userId; }

    std::vector<std::string> records;
    int userId = 0;
};

class LoginDialogTest : public logintest::BridgeFixture {
protected:
    template <typename T>
    static T* Child(QObject& dialog, const char* name)
    {
        T* child = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    static int Count(const char* key) { return Noted(key).toInt(); }
    static std::string Digest(const std::string& text) { return CD->codec->Digest(text); }

    void SignIn(LoginDialog& dialog, const QString& account, const QString& password)
    {
        Child<QLineEdit>(dialog, "lineEdit_login_account")->setText(account);
        Child<QLineEdit>(dialog, "lineEdit_login_password")->setText(password);
        ASSERT_TRUE(WaitPastClickDebounce());
        QTest::mouseClick(Child<QPushButton>(dialog, "pushButton_login"), Qt::LeftButton);
    }

    RecordingSink sink_;
};

// The program's settings, as the application hands them to the dialog.
ProgramSettings Settings() { return ProgramSettings(CD->settings); }

// The settings file as it is on disk.
QByteArray SettingsFileBytes()
{
    EXPECT_TRUE(CD->settings->Save());
    QFile file(QString::fromStdString(CD->settings->GetStorePath()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST_F(LoginDialogTest, AccountSignInSendsTheDigestAndKeepsItOnlyForAutoLogin)
{
    LoginDialog dialog(Settings(), nullptr, &sink_);
    // Started after the dialog's own look, so it fires after it.
    bool lookPassed = false;
    QTimer::singleShot(kAutoLoginLookMs, [&lookPassed] { lookPassed = true; });
    dialog.show();
    SignIn(dialog, QStringLiteral("alice"), QStringLiteral("s3cret-pass"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !sink_.records.empty(); }, 5000));
    // The dialog looks for a stored sign-in a second after it opened; one the user
    // made before that must survive it (ticking auto-login below keeps its digest).
    ASSERT_TRUE(QTest::qWaitFor([&] { return lookPassed; }, 5000));
    EXPECT_EQ(Count("standin.301.count"), 1);
    EXPECT_EQ(Noted("standin.301.account").toStdString(), "alice");
    const std::string digest = Digest("s3cret-pass");
    EXPECT_EQ(Noted("standin.301.password").toStdString(), digest);
    EXPECT_EQ(sink_.userId, 42);
    EXPECT_NE(sink_.records[0].find("Alice"), std::string::npos);

    // Auto-login off: the account is remembered, the digest nowhere.
    EXPECT_EQ(Text("keyauto"), "0");
    EXPECT_EQ(Text("account"), "alice");
    EXPECT_EQ(Text("password"), "");
    const QString digestFile = LoginDialog::DigestFilePath(Settings());
    EXPECT_FALSE(QFileInfo::exists(digestFile));

    // Ticking the box keeps the digest in a file of its own, readable by the
    // user only; the settings file never holds it, nor the password.
    QTest::mouseClick(Child<QCheckBox>(dialog, "checkBox_autologin"), Qt::LeftButton);
    EXPECT_EQ(Text("keyauto"), "1");
    EXPECT_EQ(dialog.DigestStoreKind(), "file") << "the test session bus has no secret service";
    QFile kept(digestFile);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().contains(QByteArray::fromStdString(digest)));
    EXPECT_EQ(kept.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    const QByteArray settings = SettingsFileBytes();
    EXPECT_FALSE(settings.contains(QByteArray::fromStdString(digest)));
    EXPECT_FALSE(settings.contains("s3cret-pass"));

    // Unticking it forgets the digest.
    QTest::mouseClick(Child<QCheckBox>(dialog, "checkBox_autologin"), Qt::LeftButton);
    EXPECT_EQ(Text("keyauto"), "0");
    EXPECT_FALSE(QFileInfo::exists(digestFile));
}

TEST_F(LoginDialogTest, HandsItselfToTheChromeWithItsTitleRow)
{
    LoginDialog dialog(Settings(), nullptr, &sink_);
    ExpectHandedOver(dialog, 140,
                     {Child<QPushButton>(dialog, "pushButton_close"), Child<QPushButton>(dialog, "pushButton_switch")});
    EXPECT_EQ(dialog.size(), QSize(300, 326));
}

TEST_F(LoginDialogTest, ServiceMessagesAreShownAsPlainTextWithinTheDialog)
{
    const QString markup = QStringLiteral("<img src=\"file:///etc/x.png\"><b>bold</b> & <a href=\"http://x\">link</a>");
    SetNote("standin.301.errmsg", bg::Value(markup.toStdString()));
    LoginDialog dialog(Settings(), nullptr, &sink_);
    dialog.show();
    SignIn(dialog, QStringLiteral("mallory"), QStringLiteral("guess"));
    auto* error = Child<QLabel>(dialog, "label_error");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error->text().isEmpty(); }, 5000));
    // Longer than the dialog is wide: its start is shown, cut with an ellipsis, and the
    // label ends inside the dialog.
    const QString shown = error->text();
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(markup.startsWith(shown.chopped(1))) << shown.toStdString();
    EXPECT_LE(error->mapTo(&dialog, QPoint(error->sizeHint().width(), 0)).x(), dialog.width());
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    // The tool tip shows the same characters: its markup is the escaped text.
    QTextDocument tip;
    tip.setHtml(error->toolTip());
    EXPECT_EQ(tip.toPlainText(), markup);
    EXPECT_FALSE(error->toolTip().contains(QStringLiteral("<b>")));
    SetNote("standin.301.errmsg", bg::Value(""));
}

TEST_F(LoginDialogTest, FailedSignInShowsTheMessageAndStoresNothing)
{
    LoginDialog dialog(Settings(), nullptr, &sink_);
    dialog.show();
    SignIn(dialog, QStringLiteral("mallory"), QStringLiteral("guess"));

    auto* error = Child<QLabel>(dialog, "label_error");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error->text().isEmpty(); }, 5000));
    EXPECT_EQ(error->text(), QStringLiteral("账号或密码错误"));
    QTextDocument tip;
    tip.setHtml(error->toolTip());
    EXPECT_EQ(tip.toPlainText(), error->text());
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(sink_.records.empty());
    EXPECT_NE(Text("account"), "mallory");
    EXPECT_NE(Text("password"), Digest("guess"));
    EXPECT_FALSE(QFileInfo::exists(LoginDialog::DigestFilePath(Settings())));
}

TEST_F(LoginDialogTest, EmptyFieldsAreRefusedAndQuickSecondClicksIgnored)
{
    LoginDialog dialog(Settings(), nullptr, &sink_);
    dialog.show();
    auto* login = Child<QPushButton>(dialog, "pushButton_login");
    auto* error = Child<QLabel>(dialog, "label_error");

    SignIn(dialog, QStringLiteral("alice"), QString());
    EXPECT_EQ(error->text(), QStringLiteral("用户名/密码不能为空"));
    EXPECT_TRUE(error->isVisible());

    // The refused click still counts: a second one right after does nothing.
    Child<QLineEdit>(dialog, "lineEdit_login_password")->setText(QStringLiteral("pw"));
    // A click's request, if any, is made while the click is handled.
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_EQ(Count("standin.301.count"), 0);

    ASSERT_TRUE(WaitPastClickDebounce());
    QTest::mouseClick(login, Qt::LeftButton);
    QTest::mouseClick(login, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sink_.records.empty(); }, 5000));
    EXPECT_EQ(Count("standin.301.count"), 1);
}

TEST_F(LoginDialogTest, EnterSignsInAndEscapeDoesNotClose)
{
    LoginDialog dialog(Settings(), nullptr, &sink_);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* password = Child<QLineEdit>(dialog, "lineEdit_login_password");
    Child<QLineEdit>(dialog, "lineEdit_login_account")->setText(QStringLiteral("alice"));
    password->setText(QStringLiteral("pw"));

    QTest::keyClick(password, Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());

    ASSERT_TRUE(WaitPastClickDebounce());
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count("standin.301.count") == 1; }, 5000));
    EXPECT_EQ(Noted("standin.301.password").toStdString(), Digest("pw"));
}

TEST_F(LoginDialogTest, StoredChoiceSignsInAboutASecondAfterStartWithoutShowing)
{
    const std::string digest = Digest("kept");
    Store()->SetText("keyauto", "1");
    Store()->SetText("account", "alice");
    ASSERT_TRUE(CreateFileSecretStore(LoginDialog::DigestFilePath(Settings()).toStdString())->Store("alice", digest));

    QElapsedTimer sinceOpened;
    sinceOpened.start();
    LoginDialog dialog(Settings(), nullptr, &sink_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sink_.records.empty(); }, 5000));
    EXPECT_GE(sinceOpened.elapsed(), kAutoLoginLookMs - 5) << "signed in before its time";
    EXPECT_FALSE(dialog.isVisible());
    // The stored digest goes as it is, not digested again.
    EXPECT_EQ(Noted("standin.301.password").toStdString(), digest);
    EXPECT_TRUE(Child<QCheckBox>(dialog, "checkBox_autologin")->isChecked());
    EXPECT_EQ(Child<QLineEdit>(dialog, "lineEdit_login_account")->text(), QStringLiteral("alice"));
    EXPECT_EQ(Text("keyauto"), "1");
    EXPECT_EQ(Text("password"), "");
}

TEST_F(LoginDialogTest, DigestLeftInTheSettingsByAnEarlierVersionMovesOut)
{
    struct Case {
        const char* keyauto;
        bool signsIn;
    } cases[] = {{"1", true}, {"0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyauto);
        sink_.records.clear();
        const std::string digest = Digest("legacy");
        Store()->SetText("keyauto", c.keyauto);
        Store()->SetText("account", "alice");
        Store()->SetText("password", digest);
        CreateFileSecretStore(LoginDialog::DigestFilePath(Settings()).toStdString())->Clear();
        const int before = Count("standin.301.count");

        LoginDialog dialog(Settings(), nullptr, &sink_);
        if (c.signsIn) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !sink_.records.empty(); }, 5000));
            EXPECT_EQ(Noted("standin.301.password").toStdString(), digest);
        } else {
            // The look at the stored choice moves the digest out and decides at once.
            ASSERT_TRUE(QTest::qWaitFor([] { return Text("password").empty(); }, 5000));
            EXPECT_EQ(Count("standin.301.count"), before);
        }
        EXPECT_EQ(Text("password"), "");
        EXPECT_FALSE(SettingsFileBytes().contains(QByteArray::fromStdString(digest)));
        EXPECT_EQ(CreateFileSecretStore(LoginDialog::DigestFilePath(Settings()).toStdString())->Lookup("alice"),
                  c.signsIn ? digest : std::string());
    }
}

TEST_F(LoginDialogTest, MissingKeysAreCreatedAndTheBoxWritesAtOnce)
{
    LoginDialog dialog(Settings(), nullptr, &sink_);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    bool found = false;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        Text("keyauto", &found);
        return found;
    }, 5000));
    EXPECT_EQ(Text("keyauto"), "0");
    bool accountFound = false, passwordFound = false;
    EXPECT_EQ(Text("account", &accountFound), "");
    EXPECT_EQ(Text("password", &passwordFound), "");
    EXPECT_TRUE(accountFound && passwordFound);
    // The keys are made by the look at the stored choice, which decides at once.
    EXPECT_EQ(Count("standin.301.count"), 0);

    QTest::mouseClick(Child<QCheckBox>(dialog, "checkBox_autologin"), Qt::LeftButton);
    EXPECT_EQ(Text("keyauto"), "1");
    QTest::mouseClick(Child<QCheckBox>(dialog, "checkBox_autologin"), Qt::LeftButton);
    EXPECT_EQ(Text("keyauto"), "0");
}

class LoginQrTest : public LoginDialogTest {
protected:
    void SetUp() override
    {
        LoginDialogTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        const QString source = dir_.filePath("served.png");
        ASSERT_TRUE(logintest::QuarterPicture().save(source, "PNG"));
        ASSERT_TRUE(http_.Start(R"({"/qr.png": {"status": 200, "file": ")" + source.toStdString() +
                                R"("}, "/gone.png": {"status": 404, "body": "no"}, "/text.png": {"body": "not a picture"}})"));
        SetNote("standin.qr.url", bg::Value(http_.Url("/qr.png")));
    }

    static void SwitchPage(LoginDialog& dialog)
    {
        QTest::mouseClick(Child<QPushButton>(dialog, "pushButton_switch"), Qt::LeftButton);
    }
    static void OpenQrPage(LoginDialog& dialog)
    {
        SwitchPage(dialog);
        EXPECT_EQ(Child<QStackedWidget>(dialog, "stackedWidget")->currentWidget(),
                  Child<QWidget>(dialog, "page_qrcode"));
    }
    static void Scan(int state, const char* code)
    {
        bg::ValueMap report;
        report["state"] = bg::Value(state);
        report["wxcode"] = bg::Value(code);
        CD->Call("Tessera", 900, bg::Value(report), bg::Callback());
    }
    static bool HasPicture(LoginDialog& dialog)
    {
        const QPixmap* shown = Child<QLabel>(dialog, "label_qrcode")->pixmap();
        return shown && !shown->isNull();
    }

    QTemporaryDir dir_;
    qjtest::HttpFixture http_;
};

TEST_F(LoginQrTest, QrPageAsksForACodeAndShowsThePictureFromMemory)
{
    LoginDialog dialog(Settings(), nullptr, &sink_);
    dialog.show();

    OpenQrPage(dialog);
    auto* qr = Child<QLabel>(dialog, "label_qrcode");
    ASSERT_TRUE(QTest::qWaitFor([&] { return HasPicture(dialog); }, 5000));
    EXPECT_EQ(Count("standin.303.count"), 1);
    EXPECT_EQ(dialog.ScanState(), 0);
    EXPECT_TRUE(qr->isVisible());
    EXPECT_FALSE(Child<QPushButton>(dialog, "pushButton_refresh_qrcode")->isVisible());
    EXPECT_EQ(Child<QLabel>(dialog, "label_qrcode_tip")->text(), QStringLiteral("微信扫码登录"));

    // The served picture, scaled into the label: each quarter keeps its colour.
    const QImage shown = qr->pixmap()->toImage();
    EXPECT_EQ(shown.size(), qr->contentsRect().size());
    const int w = shown.width(), h = shown.height();
    EXPECT_EQ(shown.pixel(w / 4, h / 4), qRgb(255, 0, 0));
    EXPECT_EQ(shown.pixel(3 * w / 4, h / 4), qRgb(0, 255, 0));
    EXPECT_EQ(shown.pixel(w / 4, 3 * h / 4), qRgb(0, 0, 255));
    EXPECT_EQ(shown.pixel(3 * w / 4, 3 * h / 4), qRgb(0, 0, 0));
    // Nothing of it is written to the shared temporary folder.
    EXPECT_FALSE(QFileInfo::exists(QDir::tempPath() + QStringLiteral("/QJScreenShareAvatar.jpg")));

    // Back and forth while the code waits for its scan: no second request.
    // A page's request, if any, is made while its button's click is handled.
    SwitchPage(dialog);
    OpenQrPage(dialog);
    EXPECT_EQ(Count("standin.303.count"), 1);
}

TEST_F(LoginQrTest, ConfirmedScanSignsInWithTheCode)
{
    LoginDialog dialog(Settings(), nullptr, &sink_);
    dialog.show();
    OpenQrPage(dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.ScanState() == 0; }, 5000));

    Scan(3, "");
    EXPECT_EQ(dialog.ScanState(), 3);
    Scan(2, "WX-CODE-1");
    EXPECT_EQ(dialog.ScanState(), 2);
    EXPECT_TRUE(Child<QPushButton>(dialog, "pushButton_refresh_qrcode")->isVisible());
    EXPECT_FALSE(Child<QLabel>(dialog, "label_qrcode")->isVisible());
    EXPECT_EQ(Child<QLabel>(dialog, "label_qrcode_tip")->text(), QStringLiteral("点击刷新二维码"));
    // Sent after the report has returned, not inside it.
    EXPECT_EQ(Count("standin.302.count"), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count("standin.302.count") == 1; }, 5000));
    EXPECT_EQ(Noted("standin.302.code").toStdString(), "WX-CODE-1");
    EXPECT_TRUE(Text("account").empty());

    // A refused code shows the module's message; a refresh asks again.
    SetNote("standin.302.errcode", bg::Value(40029));
    Scan(4, "WX-CODE-2");
    auto* error = Child<QLabel>(dialog, "label_error");
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->text() == QStringLiteral("登录码已失效"); }, 5000));
    QTest::mouseClick(Child<QPushButton>(dialog, "pushButton_refresh_qrcode"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count("standin.303.count") == 2; }, 5000));
}

TEST_F(LoginQrTest, BadQrAnswersLeaveTheStateOpenForARetry)
{
    struct Case {
        const char* url;
        int errcode;
        const char* shownError;
    };
    const Case cases[] = {
        {"file:///etc/passwd", 0, ""},
        {"javascript:alert(1)", 0, ""},
        {"", 500, "获取二维码失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        SetNote("standin.qr.url", bg::Value(c.url));
        SetNote("standin.303.errcode", bg::Value(c.errcode));
        const int before = Count("standin.303.count");
        LoginDialog dialog(Settings(), nullptr, &sink_);
        dialog.show();
        OpenQrPage(dialog);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Count("standin.303.count") == before + 1; }, 5000));
        ASSERT_TRUE(AnswersHandled());
        EXPECT_EQ(dialog.ScanState(), -1);
        EXPECT_EQ(Child<QLabel>(dialog, "label_error")->text(), QString::fromUtf8(c.shownError));
        EXPECT_FALSE(HasPicture(dialog));
        // Showing the window again asks for a new code.
        dialog.hide();
        dialog.show();
        EXPECT_EQ(Count("standin.303.count"), before + 2);
    }
}

TEST_F(LoginQrTest, PictureThatCannotBeHadKeepsTheLabelAsItWas)
{
    for (const char* path : {"/gone.png", "/text.png"}) {
        SCOPED_TRACE(path);
        SetNote("standin.qr.url", bg::Value(http_.Url(path)));
        LoginDialog dialog(Settings(), nullptr, &sink_);
        dialog.show();
        OpenQrPage(dialog);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.ScanState() == 0; }, 5000));
        // The download runs on the shared pool and hands a picture back as a posted call.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000)) << "the download never ended";
        ASSERT_TRUE(AnswersHandled());
        EXPECT_FALSE(HasPicture(dialog));
    }
}

struct WebPageCase {
    const char* configured;
    const char* expected;
};

class AccountWebPageTest : public logintest::BridgeFixture,
                           public ::testing::WithParamInterface<WebPageCase> {};

TEST_P(AccountWebPageTest, OnlyWebAddressesAreOpened)
{
    CD->appInfo->SetConfig("account_web", bg::Value(GetParam().configured));
    EXPECT_EQ(LoginDialog::AccountWebPage(QStringLiteral("/forgetName")).toStdString(),
              std::string(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Addresses, AccountWebPageTest,
                         ::testing::Values(WebPageCase{"https://accounts.example/", "https://accounts.example/forgetName"},
                                           WebPageCase{"HTTP://accounts.example", "HTTP://accounts.example/forgetName"},
                                           WebPageCase{"file:///home/user", ""},
                                           WebPageCase{"javascript:alert(1)", ""},
                                           WebPageCase{"accounts.example", ""}));

}  // namespace

// The user-information window of the real module (command 210), against the
// stand-in account service: what it shows, its options, its web pages, its
// avatar and its log-out. Its buttons are clicked with the X server's
// pointer, as a user would, so this program runs alone.
#include "ModuleTestEnv.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QToolButton>
#include <QtTest/QTest>

#include <json/json.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AccountService.h"
#include "QJNet.h"
#include "ScreenshotOnRequest.h"
#include "UrlCatcher.h"
#include "XDoTool.h"

namespace {

using moduletest::PumpFor;
using moduletest::PumpUntil;

const int kLimitMs = 20000;
const QRgb kGreen = qRgb(0, 200, 0);
const QRgb kBlue = qRgb(0, 0, 220);

Json::Value Parse(const std::string& text)
{
    return moduletest::ParseJson(text);
}

// Where the X server has the widget's window: the window manager places
// windows after they are shown, which Qt does not always hear of.
QPoint ScreenOrigin(QWidget* window)
{
    QProcess query;
    query.start(QStringLiteral("xdotool"),
                {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window->winId())});
    query.waitForFinished(5000);
    QPoint origin;
    for (const QString& line : QString::fromLatin1(query.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("X="))) origin.setX(line.mid(2).toInt());
        if (line.startsWith(QLatin1String("Y="))) origin.setY(line.mid(2).toInt());
    }
    return origin;
}

// A click of the X pointer in the middle of the widget.
void XClick(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible());
    QPoint at = ScreenOrigin(widget->window()) + widget->mapTo(widget->window(), widget->rect().center());
    // A move to where the pointer already is would be waited for in vain.
    if (QCursor::pos() == at) at += QPoint(1, 0);
    const std::string command =
        "xdotool mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    qjtest::HandleXEvents();
}

int CountInFile(const std::string& path, const QByteArray& needle)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return file.readAll().count(needle);
}

class UserInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.Create("qj-userinfo"));
        for (const auto& [name, colour] : {std::make_pair("/green.png", kGreen), std::make_pair("/blue.png", kBlue)}) {
            QImage image(40, 40, QImage::Format_RGB32);
            image.fill(colour);
            ASSERT_TRUE(image.save(QString::fromStdString(folder_.path() + name), "PNG"));
        }
        Json::Value config(Json::objectValue);
        config["files"]["/green.png"] = folder_.path() + "/green.png";
        config["files"]["/blue.png"] = folder_.path() + "/blue.png";
        ASSERT_TRUE(service_.Start(config));
        CD->appInfo->SetConfig("host", bg::Value(service_.Base()), 0);
        CD->appInfo->SetConfig("ca_file", bg::Value(service_.CertPath()), 0);
        // Pictures come from web hosts with certificates of the public store;
        // here the stand-in's certificate stands in for that store.
        QJ_Client::QJNet::setDefaultCaFile(service_.CertPath());
        for (const char* scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(scheme, &browser_, "open");
        owner_ = std::make_unique<QWidget>();
        owner_->resize(300, 200);
        owner_->show();
    }
    void TearDown() override
    {
        if (QWidget* w = Window()) w->close();
        QCoreApplication::processEvents();
        CD->Call("Tessera", 310, bg::Value(), nullptr);
        for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
        CD->appInfo->SetConfig("ca_file", bg::Value(""), 0);
        CD->appInfo->SetConfig("account_web", bg::Value(""), 0);
        QJ_Client::QJNet::setDefaultCaFile("");
    }

    // Signs in through command 301 as a user with this avatar address.
    void SignIn(const std::string& avatar, const std::string& extra = "")
    {
        Json::Value config = service_.Config();
        config["users"]["alice"]["password"] = "digest";
        config["users"]["alice"]["user"] =
            Parse(R"({"user_id":7,"user_name":"alice-name","email":"alice@example.org","token":"tok-7")" + extra + "}");
        config["users"]["alice"]["user"]["avatar"] = avatar;
        ASSERT_TRUE(service_.Configure(config));
        bg::ValueMap arg;
        arg["account"] = bg::Value("alice");
        arg["password"] = bg::Value("digest");
        bool answered = false;
        int errcode = -99;
        CD->Call("Tessera", 301, bg::Value(arg), [&](bg::Value& v) {
            answered = true;
            errcode = v.toMap().get_data("errcode").toInt(-99);
        });
        ASSERT_TRUE(PumpUntil([&] { return answered; }, kLimitMs));
        ASSERT_EQ(errcode, 0);
    }

    // Command 210 with these options; the window it shows.
    QWidget* Show(bg::ValueMap options = bg::ValueMap())
    {
        options["parent"] = bg::Value(static_cast<void*>(owner_.get()));
        CD->Call("Tessera", 210, bg::Value(options), [](bg::Value&) { ADD_FAILURE() << "210 never answers"; });
        QWidget* window = Window();
        EXPECT_NE(window, nullptr) << "no window shown";
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
            // Clicks go where the window is once the window manager has placed it.
            EXPECT_TRUE(qjtest::Settled(window));
        }
        return window;
    }

    static QWidget* Window()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("UserInfoDialog") && w->isVisible()) return w;
        return nullptr;
    }
    template <typename T>
    static T* Child(QWidget* window, const char* name)
    {
        T* child = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // The colour the avatar square shows in its middle.
    static QRgb AvatarColour(QWidget* window)
    {
        QWidget* header = Child<QWidget>(window, "widget_header");
        if (!header) return 0;
        const QImage image = header->grab().toImage();
        return image.pixel(image.width() / 2, image.height() / 2) | 0xff000000u;
    }
    size_t Gets(const std::string& path) const { return service_.Requests(path).size(); }

    qjtest::TempDir folder_;
    qjtest::AccountService service_;
    UrlCatcher browser_;
    std::unique_ptr<QWidget> owner_;
};

TEST_F(UserInfoTest, ShowsNameIdAndAvatarInTheModulesChrome)
{
    SignIn(service_.Base() + "/green.png");
    QWidget* window = Show();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->parentWidget(), owner_.get());
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("账号信息"));
    EXPECT_EQ(Child<QLabel>(window, "label_title")->text(), QStringLiteral("账号信息"));
    EXPECT_TRUE(Child<QLabel>(window, "label_title")->isVisible());
    EXPECT_EQ(Child<QLabel>(window, "label_user_username")->text(), QStringLiteral("alice-name"));
    EXPECT_EQ(Child<QLabel>(window, "label_user_id")->text(), QStringLiteral("7"));
    EXPECT_EQ(Child<QLabel>(window, "label_6")->text(), QStringLiteral("用户ID:"));
    ASSERT_TRUE(PumpUntil([&] { return AvatarColour(window) == kGreen; }, kLimitMs)) << "the avatar never showed";
    EXPECT_EQ(service_.Requests("/green.png").size(), 1u);
    qjtest::ScreenshotOnRequest("user-information-window");

    // A second 210 while it is open shows the same window, a later parent ignored.
    QWidget other;
    bg::ValueMap again;
    again["parent"] = bg::Value(static_cast<void*>(&other));
    CD->Call("Tessera", 210, bg::Value(again), nullptr);
    EXPECT_EQ(Window(), window);
    EXPECT_EQ(window->parentWidget(), owner_.get());

    // Closed with its title bar's button, it is gone; the next 210 builds a new one.
    QPointer<QWidget> closed(window);
    XClick(Child<QWidget>(window, "pushButton_tessera_close"));
    ASSERT_TRUE(PumpUntil([&] { return closed.isNull(); }, 5000)) << "a closed window must be deleted";
    QWidget* fresh = Show();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(Child<QLabel>(fresh, "label_user_id"), nullptr);
}

TEST_F(UserInfoTest, OptionsHideTheButtonsTheyNameAndPickTheName)
{
    SignIn("");
    struct Case {
        const char* what;
        bool findpwd, usercenter;
        const char* typeName;
        const char* name;
    } cases[] = {
        {"defaults", true, true, nullptr, "alice-name"},
        {"no password page", false, true, nullptr, "alice-name"},
        {"no user centre, e-mail as name", true, false, "email", "alice@example.org"},
        {"neither, nick name missing", false, false, "nickname", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bg::ValueMap options;
        if (!c.findpwd) options["show_findpwd"] = bg::Value(false);
        if (!c.usercenter) options["show_usercenter"] = bg::Value(false);
        if (c.typeName) options["type_name"] = bg::Value(c.typeName);
        QWidget* window = Show(options);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(Child<QToolButton>(window, "toolButton_changepwd")->isVisible(), c.findpwd);
        EXPECT_EQ(Child<QLabel>(window, "label_line_findpwd")->isVisible(), c.findpwd);
        EXPECT_EQ(Child<QToolButton>(window, "toolButton_usercenter")->isVisible(), c.usercenter);
        EXPECT_EQ(Child<QLabel>(window, "label_line_usercenter")->isVisible(), c.usercenter);
        EXPECT_TRUE(Child<QToolButton>(window, "toolButton_loginout")->isVisible());
        EXPECT_EQ(Child<QLabel>(window, "label_user_username")->text(), QString::fromUtf8(c.name));
        QPointer<QWidget> gone(window);
        window->close();
        ASSERT_TRUE(PumpUntil([&] { return gone.isNull(); }, 5000));
    }
}

TEST_F(UserInfoTest, WebPagesOpenOnlyWebAddresses)
{
    SignIn("");
    QWidget* window = Show();
    ASSERT_NE(window, nullptr);
    auto* userCentre = Child<QToolButton>(window, "toolButton_usercenter");
    auto* password = Child<QToolButton>(window, "toolButton_changepwd");

    // The user centre is the address the account service names for this user.
    XClick(userCentre);
    ASSERT_TRUE(PumpUntil([&] { return !browser_.opened.empty(); }, kLimitMs));
    EXPECT_EQ(browser_.opened[0].toString().toStdString(), service_.Base() + "/user-center");
    const auto asked = service_.Requests("/user/getJumpJsWebUrl");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["verdict"].asString(), "ok");
    EXPECT_EQ(asked[0]["params"]["token"].asString(), "tok-7");

    Json::Value config = service_.Config();
    config["replies"]["/user/getJumpJsWebUrl"]["result"]["jump_url"] = "file:///etc/passwd";
    ASSERT_TRUE(service_.Configure(config));
    XClick(userCentre);
    ASSERT_TRUE(PumpUntil([&] { return service_.Requests("/user/getJumpJsWebUrl").size() == 2; }, kLimitMs));
    // A refused address leaves no trace of its reply's handling: a web address asked
    // for after it opens, and by then the refused one's reply has been acted on.
    config["replies"]["/user/getJumpJsWebUrl"]["result"]["jump_url"] = service_.Base() + "/user-center-2";
    ASSERT_TRUE(service_.Configure(config));
    XClick(userCentre);
    ASSERT_TRUE(PumpUntil([&] { return browser_.opened.size() >= 2; }, kLimitMs));
    qjtest::PumpPosted();
    ASSERT_EQ(browser_.opened.size(), 2u) << "a file address was handed to the desktop";
    EXPECT_EQ(browser_.opened[1].toString().toStdString(), service_.Base() + "/user-center-2");

    struct Case {
        const char* configured;
        const char* opened;
    } pages[] = {{"https://accounts.example/", "https://accounts.example/forgetName"},
                 {"HTTP://accounts.example", "HTTP://accounts.example/forgetName"},
                 {"file:///home", nullptr},
                 {"accounts.example", nullptr}};
    for (const Case& c : pages) {
        SCOPED_TRACE(c.configured);
        browser_.opened.clear();
        CD->appInfo->SetConfig("account_web", bg::Value(c.configured), 0);
        XClick(password);
        QCoreApplication::processEvents();
        if (c.opened) {
            ASSERT_EQ(browser_.opened.size(), 1u);
            EXPECT_EQ(browser_.opened[0].toString().toLower().toStdString(), QString(c.opened).toLower().toStdString());
        } else {
            EXPECT_TRUE(browser_.opened.empty());
        }
    }
}

TEST_F(UserInfoTest, AvatarIsFetchedOnlyFromWebAddressesAndAFailureKeepsThePicture)
{
    SignIn(service_.Base() + "/green.png");
    QWidget* window = Show();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return AvatarColour(window) == kGreen; }, kLimitMs));

    // Each show reads the record again: the window is hidden and shown anew.
    auto showAgain = [&](const std::string& avatar) {
        window->hide();
        SignIn(avatar);
        EXPECT_EQ(Show(), window);
    };
    const std::string log = moduletest::LogPath();
    const QByteArray failure = QByteArray("图片下载失败");
    const int failuresBefore = CountInFile(log, failure);
    showAgain(service_.Base() + "/missing.png?sig=secret-query");
    ASSERT_TRUE(PumpUntil([&] { return CountInFile(log, failure) == failuresBefore + 1; }, kLimitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(AvatarColour(window), kGreen) << "a failed fetch must keep the picture";
    EXPECT_EQ(CountInFile(log, failure), failuresBefore + 1) << "one line per failure";
    EXPECT_EQ(CountInFile(log, "secret-query"), 0) << "the address's query stays out of the log";

    // Letter case of the scheme does not matter.
    QString upper = QString::fromStdString(service_.Base() + "/blue.png");
    upper.replace(0, 5, QStringLiteral("HTTPS"));
    showAgain(upper.toStdString());
    ASSERT_TRUE(PumpUntil([&] { return AvatarColour(window) == kBlue; }, kLimitMs));

    // Anything but http and https is never fetched.
    const size_t getsBefore = service_.Requests().size();
    showAgain("ftp://127.0.0.1:" + std::to_string(service_.Port()) + "/green.png");
    showAgain("file://" + folder_.path() + "/green.png");
    // A web address that fails, shown after them: once its failure is logged, a fetch
    // of theirs would have shown its picture (a file is read sooner than a web reply
    // comes), and the failure keeps the picture there was.
    const int failuresNow = CountInFile(log, failure);
    showAgain(service_.Base() + "/missing.png");
    ASSERT_TRUE(PumpUntil([&] { return CountInFile(log, failure) == failuresNow + 1; }, kLimitMs));
    ASSERT_TRUE(qjtest::PumpPosted());
    EXPECT_EQ(AvatarColour(window), kBlue);
    size_t fetches = 0;
    for (const Json::Value& entry : service_.Requests()) fetches += entry["method"].asString() == "GET";
    EXPECT_EQ(service_.Requests().size() - getsBefore, 4u)
        << "only the three sign-ins and the failing fetch may reach the service";
    EXPECT_EQ(fetches, 4u);
}

TEST_F(UserInfoTest, LoggingOutClosesTheWindowEmptiesTheRecordAndTellsTheHost)
{
    SignIn("");
    std::vector<Json::Value> states;
    const int sub = CD->signalBus->Subscribe("vipstate_sig", [&](const std::string&, const bg::Value& v, bg::Value&) {
        states.push_back(Parse(v.toStdString()));
    });
    QWidget* window = Show();
    ASSERT_NE(window, nullptr);
    QPointer<QWidget> alive(window);
    XClick(Child<QToolButton>(window, "toolButton_loginout"));
    ASSERT_TRUE(PumpUntil([&] { return alive.isNull(); }, 5000)) << "the window stayed";
    CD->signalBus->Unsubscribe("vipstate_sig", sub);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["user_id"], Json::Value(0));
    EXPECT_EQ(states[0]["token"].asString(), "");

    // The record is empty: the next window shows nobody.
    QWidget* next = Show();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Child<QLabel>(next, "label_user_id")->text(), QStringLiteral("0"));
}

}  // namespace

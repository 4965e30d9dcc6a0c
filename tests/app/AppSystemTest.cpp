// The application object against the system around it: the account module's
// version check answered by a local stand-in service, logind's sleep signal and its
// sleep lock on a private system bus, the discovery-service check with its restart
// offer, the list of discovered shares and the account events.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <atomic>
#include <future>
#include <thread>

#include "AppTestEnv.h"
#include "BonjourServiceInfo.h"
#include "PeerText.h"
#include "HomeWidget.h"
#include "HttpFixture.h"
#include "LoginDialog.h"
#include "LoopbackCert.h"
#include "MainWindow.h"
#include "MeetingHost.h"
#include "MeetingProtocol.h"
#include "ProbeProcess.h"
#include "RawViewer.h"
#include "RecordingFiles.h"
#include "RecordingStatus.h"
#include "SettingDialog.h"
#include "TimeUtil.h"
#include "ViewWidget.h"

namespace {

using apptest::App;
using apptest::JoinAndSettle;
using apptest::AppEnvironment;
using apptest::PumpUntil;
using apptest::Script;

const char kPictureA[] = "first picture bytes \x89PNG";
const char kPictureB[] = "second, replacing picture";

// The services the program meets at start: the account service (HTTPS, through
// the module) and the web server that holds the app's QR picture.
struct Services {
    qjtest::HttpFixture account;
    qjtest::HttpFixture pictures;
    apptest::PrivateSystemBus bus;
    std::string cert;
};
Services* g_services = nullptr;

std::string VersionAnswer(const std::string& pictureUrl) {
    QJsonObject configs{{"appqrcode", QString::fromStdString(pictureUrl)}};
    QJsonObject result{{"configs", QString::fromUtf8(QJsonDocument(configs).toJson(QJsonDocument::Compact))}};
    return QJsonDocument(result).toJson(QJsonDocument::Compact).toStdString();
}

void StartServices() {
    g_services = new Services;
    Services& s = *g_services;
    ASSERT_TRUE(s.bus.Start(AppEnvironment::Folder()));
    ASSERT_TRUE(qjtest::MakeLoopbackCert(AppEnvironment::Folder()));
    s.cert = AppEnvironment::Folder() + "/cert.pem";
    std::ofstream(AppEnvironment::Folder() + "/a.png", std::ios::binary) << kPictureA;
    std::ofstream(AppEnvironment::Folder() + "/b.png", std::ios::binary) << kPictureB;
    QJsonObject routes{
        {"/app.png", QJsonObject{{"status", 200}, {"file", QString::fromStdString(AppEnvironment::Folder() + "/a.png")}}},
        {"/slow.png", QJsonObject{{"status", 200},
                                  {"delay_ms", 1500},
                                  {"file", QString::fromStdString(AppEnvironment::Folder() + "/b.png")}}},
    };
    ASSERT_TRUE(s.pictures.Start(QJsonDocument(routes).toJson().toStdString()));
    QJsonObject answer{{"errcode", 0}, {"errmsg", "ok"},
                       {"result", QString::fromStdString(VersionAnswer(s.pictures.Url("/app.png")))}};
    QJsonObject accountRoutes{
        {"/versionCheck", QJsonObject{{"body", QString::fromUtf8(QJsonDocument(answer).toJson())}}}};
    ASSERT_TRUE(s.account.Start(QJsonDocument(accountRoutes).toJson().toStdString(), s.cert,
                                AppEnvironment::Folder() + "/key.pem"));
}

void PointModuleAtServices() {
    CD->appInfo->SetConfig("host", bg::Value("https://127.0.0.1:" + std::to_string(g_services->account.Port())), 0);
    CD->appInfo->SetConfig("ca_file", bg::Value(g_services->cert), 0);
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string StoredQrCode() { return CD->dataStore->Get("QJScreen.app.qrcode", bg::Value("")).toString(); }

bg::Value VersionResult(const std::string& pictureUrl) {
    bg::ValueMap map;
    map["errcode"] = bg::Value(0);
    map["errmsg"] = bg::Value("ok");
    map["result"] = bg::Value(VersionAnswer(pictureUrl));
    return bg::Value(map);
}

TEST(VersionCheckTest, StoresTheAppPictureInAPrivateFolderAndAnnouncesIt) {
    // The check went out at start; its answer names the picture on the second server.
    ASSERT_TRUE(PumpUntil([] { return !StoredQrCode().empty(); }, 20000)) << "no picture stored";
    const QString path = QString::fromStdString(StoredQrCode());
    EXPECT_EQ(path, QJScreenShare::AppQrCodePath(QStringLiteral("x.png")));
    EXPECT_TRUE(path.startsWith(QString::fromStdString(AppEnvironment::Folder() + "/cache/")));
    EXPECT_EQ(ReadAll(path), QByteArray(kPictureA));
    struct stat folder {};
    ASSERT_EQ(stat(QFileInfo(path).absolutePath().toLocal8Bit().constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST(VersionCheckTest, ASlowServerLeavesTheWindowResponsiveAndThePictureIsReplaced) {
    ASSERT_TRUE(PumpUntil([] { return !StoredQrCode().empty(); }, 20000));
    std::vector<QString> announced;
    QObject::connect(&App(), &QJScreenShare::appQrCodeStored, &App(),
                     [&announced](const QString& p) { announced.push_back(p); });
    const QString path = QString::fromStdString(StoredQrCode());

    // The event loop keeps turning while the server takes 1.5 s to answer.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticker.start(10);
    App().OnVersionCheckResult(VersionResult(g_services->pictures.Url("/slow.png")));
    const qint64 returnedAfter = clock.elapsed();
    ASSERT_TRUE(PumpUntil([&] { return !announced.empty(); }, 10000));
    EXPECT_LT(returnedAfter, 200);
    EXPECT_GE(clock.elapsed(), 1400) << "the slow route answered early";
    EXPECT_LT(longestGap, 500) << "the GUI thread waited for the download";
    EXPECT_EQ(announced.front(), path);
    EXPECT_EQ(ReadAll(path), QByteArray(kPictureB)) << "the old picture was not replaced";

    // A failed download announces nothing and keeps the picture there is.
    announced.clear();
    App().OnVersionCheckResult(VersionResult(g_services->pictures.Url("/missing.png")));
    // The download ran on the pool and its end has been handled here: a picture it
    // wrongly kept would have been announced by then.
    ASSERT_TRUE(qjtest::PumpUntilPoolIdle());
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(ReadAll(path), QByteArray(kPictureB));
    EXPECT_EQ(StoredQrCode(), path.toStdString());
}

TEST(VersionCheckTest, PictureNameFollowsTheUrlEnding) {
    struct Case {
        const char* url;
        const char* name;
    };
    for (const Case& c : {Case{"http://h/a.png", "qjscreen_appqrocde.png"}, Case{"http://h/a.PNG", "qjscreen_appqrocde.jpg"},
                          Case{"http://h/a.jpg", "qjscreen_appqrocde.jpg"}, Case{"http://h/png", "qjscreen_appqrocde.jpg"}})
        EXPECT_EQ(QFileInfo(QJScreenShare::AppQrCodePath(QString::fromLatin1(c.url))).fileName(),
                  QString::fromLatin1(c.name))
            << c.url;
}

TEST(VersionCheckTest, AnswersWithoutAPictureChangeNothing) {
    ASSERT_TRUE(PumpUntil([] { return !StoredQrCode().empty(); }, 20000));
    const std::string before = StoredQrCode();
    int announced = 0;
    auto connection = QObject::connect(&App(), &QJScreenShare::appQrCodeStored, [&] { ++announced; });
    for (const char* result : {"", "not json", "{}", R"({"configs":""})", R"({"configs":"{\"appqrcode\":\"\"}"})",
                               R"({"configs":"[1,2]"})"}) {
        bg::ValueMap map;
        map["errcode"] = bg::Value(0);
        map["result"] = bg::Value(result);
        App().OnVersionCheckResult(bg::Value(map));
    }
    bg::ValueMap failed;
    failed["errcode"] = bg::Value(-10001);
    failed["result"] = bg::Value(VersionAnswer(g_services->pictures.Url("/app.png")));
    App().OnVersionCheckResult(bg::Value(failed));
    // A download any of them started runs on the pool: once the pool is idle and what it
    // posted here has run, a picture it fetched would have been announced.
    ASSERT_TRUE(qjtest::PumpUntilPoolIdle());
    QObject::disconnect(connection);
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(StoredQrCode(), before);
}

// ---- sleep ----

class SleepTest : public ::testing::Test {
protected:
    // The number of the sleep lock the program holds now (it took it when its session
    // began), once it holds one; 0 when it holds none within a few seconds.
    static int HeldLock(apptest::SystemBusStandIn& logind) {
        int held = 0;
        PumpUntil(
            [&] {
                std::string report;
                while (logind.WaitReport("", &report, 10)) {
                    const int number = std::atoi(report.c_str() + report.find(' ') + 1);
                    if (report.rfind("taken ", 0) == 0 && report.find("what=sleep mode=delay") != std::string::npos)
                        held = number;
                    else if (report.rfind("released ", 0) == 0 && number == held)
                        held = 0;
                }
                return held > 0;
            },
            5000);
        return held;
    }

    // A share on this machine to join: qj-host-probe on loopback.
    bool StartHost(e2e::ProbeProcess& host, quint16* port) {
        if (!host.Start({std::string(QJ_PROGRAM_DIR) + "/qj-host-probe", "--name", "sleep-test"},
                        {"QJ_PIPE_DIR=" + AppEnvironment::Folder()}))
            return false;
        std::string text;
        if (!host.WaitLinePrefix("port=", &text, 30000))
            return false;
        *port = quint16(std::stoi(text));
        return true;
    }
    bool Join(quint16 port) {
        JoinAndSettle(QStringLiteral("127.0.0.1"), port, QStringLiteral("sleeper"));
        return App().IsViewing();
    }
    // A round trip to the bus name's owner on the program's own system bus connection
    // (the one its sleep watch listens on): the bus hands over what that owner sent
    // before its reply in that order, and a signal read before the reply has been
    // posted to its receiver when this returns.
    static bool Ping(const QString& name) {
        const QDBusMessage reply = QDBusConnection::systemBus().call(
            QDBusMessage::createMethodCall(name, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
                                           QStringLiteral("Ping")),
            QDBus::Block, 10000);
        return reply.type() == QDBusMessage::ReplyMessage;
    }
};

TEST_F(SleepTest, LogindAboutToSleepEndsTheSessionAndNothingElseDoes) {
    e2e::ProbeProcess host;
    quint16 port = 0;
    ASSERT_TRUE(StartHost(host, &port));
    apptest::SystemBusStandIn logind, stranger;
    ASSERT_TRUE(logind.Start());
    ASSERT_TRUE(stranger.Start());
    ASSERT_TRUE(logind.Run("own org.freedesktop.login1"));
    ASSERT_TRUE(Join(port));
    // A viewed share holds the sleep back as a hosted one does.
    const int lock = HeldLock(logind);
    ASSERT_GT(lock, 0) << "no sleep lock while viewing";

    // Waking up, and the same signal from someone who is not logind, end nothing.
    ASSERT_TRUE(stranger.Run("own org.qjtest.Stranger"));
    ASSERT_TRUE(logind.Run("sleep false"));
    ASSERT_TRUE(stranger.Run("sleep true"));
    // They leave no trace of having been handled: a round trip to each sender brings
    // whatever of theirs was on its way, and the calls it posted here are run then.
    ASSERT_TRUE(Ping(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(Ping(QStringLiteral("org.qjtest.Stranger")));
    ASSERT_TRUE(qjtest::PumpPosted());
    EXPECT_TRUE(App().IsViewing());

    ASSERT_TRUE(logind.Run("sleep true"));
    EXPECT_TRUE(PumpUntil([] { return !App().IsViewing(); }, 5000));
    EXPECT_TRUE(logind.WaitReport("released " + std::to_string(lock), nullptr, 5000)) << "the lock outlived the share";
    auto* stack = App().GetMainWindow()->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->currentWidget(), static_cast<QWidget*>(App().GetMainWindow()->Home()));
    // The host saw its viewer go.
    EXPECT_FALSE(host.WaitEvent("left", 10000).isEmpty());
}

// What a member's connection holds at one moment: whether the host's goodbye (its close
// frame) has come, and with which code.
struct MemberState {
    bool told = false;
    int code = 0;
};

// The machine goes to sleep while a share is hosted and recorded. logind waits for the
// program's lock: by the moment the program lets go of it, its member has the goodbye
// ("the share ended", so it does not try to come back) and the recording is whole, so
// nothing the sleep cuts off is lost. The lock is taken when the share starts.
TEST_F(SleepTest, TheSleepWaitsForTheGoodbyeAndTheRecordingsLastFragment) {
    apptest::SystemBusStandIn logind;
    ASSERT_TRUE(logind.Start());
    ASSERT_TRUE(logind.Run("own org.freedesktop.login1"));
    ASSERT_NO_FATAL_FAILURE(apptest::StartHostingRetrying(QStringLiteral("sleep-host")));
    const int lock = HeldLock(logind);
    ASSERT_GT(lock, 0) << "no sleep lock while hosting";

    // A picture that keeps changing, so the recording holds pictures up to its end.
    QWidget moving;
    moving.setGeometry(100, 100, 240, 160);
    QTimer repaint;
    int shade = 0;
    QObject::connect(&repaint, &QTimer::timeout, &moving, [&] {
        shade = (shade + 37) % 256;
        moving.setStyleSheet(QStringLiteral("background: rgb(%1, %2, 80);").arg(shade).arg(255 - shade));
    });
    repaint.start(50);
    moving.show();

    // The share recorded once its first picture is there.
    ASSERT_TRUE(PumpUntil([] { return App().Host() && App().Host()->HasPicture(); }, 30000)) << "no picture captured";
    const QString folder = QString::fromStdString(AppEnvironment::SaveFolder() + "/sleep");
    ASSERT_TRUE(QDir().mkpath(folder));
    App().SetSavePath(folder);
    ViewWidget* page = App().GetMainWindow()->SessionPage();
    {
        // The share has no sound: the recording asks for one first, and is closed silent.
        apptest::MessageCatcher soundQuestion;
        App().StartRecord();
        ASSERT_TRUE(PumpUntil([page] { return page->RecordStatus()->Recording(); }, 20000))
            << "the recording did not start";
        EXPECT_EQ(soundQuestion.texts.size(), 1u);
    }
    const int64_t recordingFrom = NowNs();
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const std::string file = QDir(folder).filePath(files[0]).toStdString();
    // A few fragments in the file, as a player reads it while it grows. The player runs
    // beside this thread, which keeps drawing the changing picture meanwhile.
    std::future<double> playable;
    double playableBefore = -1;
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (!playable.valid())
                playable = std::async(std::launch::async, [file] { return recordtest::DecodedPictures(file).lastSeconds; });
            if (playable.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return false;
            playableBefore = playable.get();
            return playableBefore >= 1.0;
        },
        60000))
        << "the recording does not grow";

    // A member, admitted (the host answers its request for the play address).
    qjtest::RawViewer member;
    ASSERT_TRUE(member.Join(App().Host()->Port(), "bWVtYmVy"));  // "member"
    ASSERT_TRUE(member.Send(qjtest::RawViewer::Message(MeetingProtocol::kPlayAddress)));
    ASSERT_TRUE(member.WaitForFrame("tavro.cn", 10000)) << "the member was not admitted";

    ASSERT_TRUE(logind.Run("sleep true"));
    const double recordedSeconds = double(NowNs() - recordingFrom) / 1e9;
    // The moment of the release, seen from beside the program: its thread does not
    // wait for the program's own, which tears the share down meanwhile.
    bool released = false;
    MemberState atRelease;
    off_t sizeAtRelease = -1;
    std::atomic<bool> watched{false};
    std::thread watcher([&] {
        released = logind.WaitReport("released " + std::to_string(lock), nullptr, 30000);
        if (released) {
            member.ReadAvailable();
            atRelease.code = member.CloseCode();
            atRelease.told = atRelease.code != 0;
            struct stat info {};
            if (stat(file.c_str(), &info) == 0)
                sizeAtRelease = info.st_size;
        }
        watched = true;
    });
    // The end runs beside the event loop and completes in it: this thread serves events
    // until the watcher has seen the release (or given up).
    const bool ended = PumpUntil([] { return App().Session()->CurrentPhase() == SessionController::Phase::Idle; }, 20000);
    PumpUntil([&] { return watched.load(); }, 35000);
    watcher.join();
    ASSERT_TRUE(ended) << "the share outlived the sleep signal";
    ASSERT_TRUE(released) << "the lock was never let go";
    EXPECT_TRUE(atRelease.told) << "the lock went before the member was told";
    EXPECT_EQ(atRelease.code, MeetingProtocol::kCloseEnded);
    struct stat finished {};
    ASSERT_EQ(stat(file.c_str(), &finished), 0);
    EXPECT_EQ(sizeAtRelease, finished.st_size) << "the recording was still written after the lock went";

    // The file plays to where the sleep came: its sound (a share with sound), which is
    // never shortened, runs to it, and so does its last picture, which lasts until the
    // stop. Pictures a busy machine could not encode in time may be missing at the end
    // (a stop does not wait for them), but none a player had read before.
    const recordtest::Tracks tracks = recordtest::TrackSeconds(file);
    EXPECT_GE(std::max(tracks.audio, tracks.video), recordedSeconds - 0.7) << "recorded for " << recordedSeconds << " s";
    EXPECT_GE(recordtest::DecodedPictures(file).lastSeconds, playableBefore);
    App().SetSavePath(QString::fromStdString(AppEnvironment::SaveFolder()));
    ASSERT_TRUE(logind.Run("sleep false"));
}

// ---- discovery service ----

TEST(DiscoveryServiceTest, NamesThePackagesToInstallThenOffersARestartOnceTheServiceRuns) {
    // DNS-SD fails here: the private system bus has no Avahi daemon on it.
    apptest::AppEnvironment::Discovery().daemon = false;
    apptest::AppEnvironment::Discovery().library = false;
    QString missingText, restartText;
    Script script;
    script.OnMessage(&missingText)
        .Then([] {
            apptest::AppEnvironment::Discovery().daemon = true;
            apptest::AppEnvironment::Discovery().library = true;
            return true;
        })
        .OnMessage(&restartText);
    QTimer::singleShot(0, &App(), [] { App().CheckBonjourService(); });
    // A fault must fail the test, not hang it; the guard must not outlive it either,
    // or a later exec() of this program would end at once.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(15000);
    const int code = App().exec();
    guard.stop();
    EXPECT_EQ(code, 1000) << "restart not asked for";
    EXPECT_TRUE(missingText.contains(QStringLiteral("avahi-daemon"))) << missingText.toStdString();
    EXPECT_TRUE(missingText.contains(QStringLiteral("libavahi-compat-libdnssd1"))) << missingText.toStdString();
    EXPECT_EQ(restartText, QStringLiteral("需要重启软件才能发现局域网共享\n是否重启软件？"));
}

// A fresh desktop where the project's script installed the daemon but its
// service was never started: the notice says to start it, names no package,
// and "不再提示" keeps it away at the next start.
TEST(DiscoveryServiceTest, AnInstalledDaemonThatIsNotRunningIsToBeStartedAndTheNoticeCanBeSilenced) {
    apptest::AppEnvironment::Discovery().daemon = false;
    apptest::AppEnvironment::Discovery().installed = true;
    apptest::AppEnvironment::Discovery().library = true;
    QString text;
    Script script;
    script.OnMessage(&text, "pushButton_cancel");
    App().CheckBonjourService();
    ASSERT_TRUE(script.WaitFinished(5000)) << "no notice";
    EXPECT_TRUE(text.contains(QStringLiteral("systemctl start avahi-daemon"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("安装软件包"))) << text.toStdString();
    EXPECT_EQ(CD->settings->GetText("tip.discovery"), "0");

    bool askedAgain = false;
    Script again;
    again.OnWindow<MessageBoxDialog>([&askedAgain](MessageBoxDialog* box) {
        askedAgain = true;
        box->done(0);
    });
    // The check asks, when it does, before it returns.
    App().CheckBonjourService();
    QCoreApplication::processEvents();
    EXPECT_FALSE(askedAgain) << "told again after \"不再提示\"";
    CD->settings->SetText("tip.discovery", "1");
    apptest::AppEnvironment::Discovery().installed = false;
    apptest::AppEnvironment::Discovery().daemon = true;
}

TEST(DiscoveryServiceTest, NothingIsAskedWhileDiscoveryIsThere) {
    apptest::AppEnvironment::Discovery().daemon = true;
    apptest::AppEnvironment::Discovery().library = true;
    bool asked = false;
    Script script;
    script.OnWindow<MessageBoxDialog>([&asked](MessageBoxDialog* box) {
        asked = true;
        box->done(0);
    });
    // The check asks, when it does, before it returns.
    App().CheckBonjourService();
    QCoreApplication::processEvents();
    EXPECT_FALSE(asked);
}

// ---- discovered shares ----

TEST(HostListTest, NamesAreDecodedCutAtTheRenameSuffixAndBounded) {
    struct Case {
        std::string announced;
        QString listed;
    };
    const QString longName(100, QChar(0x6587));
    const std::vector<Case> cases = {
        {"VG9t", QStringLiteral("Tom")},
        {"VG9t (2)", QStringLiteral("Tom")},
        {"VG9t #2", QStringLiteral("Tom")},
        {QByteArray("语文课").toBase64().toStdString(), QStringLiteral("语文课")},
        {longName.toUtf8().toBase64().toStdString(), longName.left(PeerText::kMaxNameChars)},
        {QByteArray("a\nb\t<b>c</b>").toBase64().toStdString(), QStringLiteral("a b <b>c</b>")},
        {"%%%", QString()},
    };
    std::vector<BonjourServiceInfo> services;
    for (size_t i = 0; i < cases.size(); ++i)
        services.push_back({cases[i].announced, "10.0.0." + std::to_string(i + 1), quint16(9501 + i), i % 2 == 0, {}});
    // The browser reports from its own thread.
    std::thread([&] { App().OnServicesChanged(services); }).join();
    const QVector<ShareHostInfo> hosts = App().HostList();
    ASSERT_EQ(hosts.size(), int(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(hosts[int(i)].name, cases[i].listed) << cases[i].announced;
        EXPECT_EQ(hosts[int(i)].ip, QString::fromStdString(services[i].address));
        EXPECT_EQ(hosts[int(i)].port, services[i].port);
    }
    std::thread([] { App().OnServicesChanged({}); }).join();
    EXPECT_TRUE(App().HostList().isEmpty());
}

// ---- account events ----

TEST(AccountEventTest, UserRecordsSignInAndOut) {
    struct Case {
        const char* record;
        int id;
        const char* name;
    };
    const Case cases[] = {
        {R"({"user_id":7,"name":"张三","avatar":"","token":"t"})", 7, "张三"},
        {R"({"user_id":7,"name":"李四"})", 7, "李四"},
        {R"({"user_id":0,"name":"x"})", 0, ""},
        {R"({"user_id":8,"name":""})", 8, ""},
        {"", 0, ""},
        {R"({"user_id":9)", 0, ""},
        {"[]", 0, ""},
    };
    auto* nameButton = App().GetMainWindow()->findChild<QPushButton*>(QStringLiteral("pushButton_user_name"));
    ASSERT_NE(nameButton, nullptr);
    for (const Case& c : cases) {
        // As the module reports it: the bridge signal on the GUI thread.
        CD->signalBus->Emit("vipstate_sig", bg::Value(c.record));
        EXPECT_EQ(App().UserId(), c.id) << c.record;
        EXPECT_EQ(App().UserName(), QString::fromUtf8(c.name)) << c.record;
        const QString shown = c.id == 0 ? QStringLiteral("登录") : (*c.name ? QString::fromUtf8(c.name) : QStringLiteral("tavro用户"));
        EXPECT_EQ(nameButton->text(), shown) << c.record;
    }
}

TEST(AccountEventTest, TheUserPanelIsTheLoginDialogUntilSomeoneSignsIn) {
    CD->signalBus->Emit("vipstate_sig", bg::Value(R"({"user_id":0})"));
    App().ShowUserPanel();
    LoginDialog* login = App().GetLoginDialog();
    ASSERT_TRUE(PumpUntil([login] { return login->isVisible(); }, 3000));
    EXPECT_EQ(login->parentWidget(), App().GetMainWindow());
    EXPECT_FALSE(login->isModal());
    // A sign-in closes it.
    CD->signalBus->Emit("vipstate_sig", bg::Value(R"({"user_id":5,"name":"王五"})"));
    EXPECT_FALSE(login->isVisible());
    CD->signalBus->Emit("vipstate_sig", bg::Value(R"({"user_id":0})"));
}

TEST(SettingsWindowTest, OpensOverTheMainWindowWithTheApplicationsValues) {
    App().SetBitrate(1500000);
    SettingDialog* seen = nullptr;
    QWidget* parent = nullptr;
    Script script;
    script.OnWindow<SettingDialog>([&](SettingDialog* dialog) {
        seen = dialog;
        parent = dialog->parentWidget();
        dialog->reject();
    });
    App().ShowSettings();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(parent, App().GetMainWindow());
    EXPECT_TRUE(seen->windowFlags() & Qt::Dialog);
    // Made once and kept.
    Script again;
    SettingDialog* second = nullptr;
    again.OnWindow<SettingDialog>([&](SettingDialog* dialog) {
        second = dialog;
        dialog->reject();
    });
    App().ShowSettings();
    EXPECT_EQ(second, seen);
    App().SetBitrate(2000000);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    apptest::AppOptions options;
    options.beforeBridge = [] { StartServices(); };
    options.beforeApp = [] { PointModuleAtServices(); };
    ::testing::AddGlobalTestEnvironment(new AppEnvironment(options));
    const int result = RUN_ALL_TESTS();
    delete g_services;
    return result;
}

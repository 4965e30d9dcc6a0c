// How sessions begin and end in the application object, at the worst moments: logind's
// about-to-sleep signal (on a private system bus) while the source chooser asks its
// question or while a join waits for its host, a helper program that dies under a
// running share, the program trying to host and view at once, a member told why its
// share ended, and settings that must survive a session that never ends cleanly.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QPointer>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>

#include <string>
#include <vector>

#include "AppTestEnv.h"
#include "HomeWidget.h"
#include "LoadingDialog.h"
#include "MainWindow.h"
#include "MeetingHost.h"
#include "MeetingViewer.h"
#include "PreViewDialog.h"
#include "ProbeProcess.h"
#include "SanitizerRuntime.h"
#include "SendFileProgressDialog.h"
#include "SettingsUtil.h"
#include "SilentHost.h"
#include "TestFiles.h"
#include "ViewWidget.h"
#include "ViewerSocket.h"

namespace {

using apptest::App;
using apptest::JoinAndSettle;
using apptest::CloseSessionAndSettle;
using apptest::AppEnvironment;
using apptest::StartHostingRetrying;
using apptest::Click;
using apptest::FindVisible;
using apptest::MessageOf;
using apptest::MessageCatcher;
using apptest::PumpFor;
using apptest::PumpUntil;
using apptest::Script;

apptest::PrivateSystemBus* g_bus = nullptr;

QWidget* CurrentPage() {
    auto* stack = App().GetMainWindow()->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    return stack ? stack->currentWidget() : nullptr;
}
bool OnHomePage() { return CurrentPage() == static_cast<QWidget*>(App().GetMainWindow()->Home()); }

using qjtest::SilentHost;

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(logind_.Start());
        ASSERT_TRUE(logind_.Run("own org.freedesktop.login1"));
    }
    void TearDown() override {
        // A message still on its way must not show in the next test.
        MessageCatcher leftovers;
        EXPECT_TRUE(CloseSessionAndSettle());
    }

    // A share of the whole desktop, started through the source chooser.
    void StartShare(const QString& name) { StartHostingRetrying(name); }

    bool StartProbeHost(e2e::ProbeProcess& host, quint16* port) {
        if (!host.Start({std::string(QJ_PROGRAM_DIR) + "/qj-host-probe", "--name", "lifecycle"},
                        {"QJ_PIPE_DIR=" + AppEnvironment::Folder()}))
            return false;
        std::string text;
        if (!host.WaitLinePrefix("port=", &text, 30000))
            return false;
        *port = quint16(std::stoi(text));
        return true;
    }

    apptest::SystemBusStandIn logind_;
};

// ---- the chooser's question ----

// The chooser asks before a picture larger than 1080p is shared. The session ends while
// the question waits for its answer (logind's signal; on the home page, and while a
// share's source is being changed): the question and the chooser close, nothing is
// shared and the program goes on.
struct QuestionCase {
    const char* label;
    bool hosting;
};

class ChooserQuestionTest : public LifecycleTest, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(ChooserQuestionTest, SleepWhileTheChooserAsksClosesBoth) {
    if (GetParam().hosting) {
        ASSERT_NO_FATAL_FAILURE(StartShare(QStringLiteral("asking")));
        App().ChangeShareSource();
    } else {
        App().CreateShare(QStringLiteral("asking"));
    }
    QPointer<PreViewDialog> picker(App().GetSourcePicker());
    ASSERT_FALSE(picker.isNull());
    ASSERT_TRUE(PumpUntil([&] { return picker && picker->isVisible(); }, 5000));
    // A 2560 x 1440 picture, as a larger display would deliver it.
    picker->StopPreview();
    std::vector<uint8_t> pixels(2560u * 1440u * 4u, 0x80);
    qjdc::CaptureFrame frame;
    frame.planes[0] = pixels.data();
    frame.strides[0] = 2560 * 4;
    frame.width = 2560;
    frame.height = 1440;
    picker->OnFrame(frame);

    QString asked;
    Script script;
    script.Then([&] {
        MessageBoxDialog* box = FindVisible<MessageBoxDialog>();
        if (!box)
            return false;
        asked = MessageOf(box);
        // The system goes to sleep while the question waits.
        EXPECT_TRUE(logind_.Run("sleep true"));
        return true;
    });
    // Runs the question's own loop until something ends it.
    ASSERT_TRUE(Click(picker, "pushButton_share"));
    EXPECT_TRUE(script.Finished());
    EXPECT_TRUE(asked.startsWith(QStringLiteral("共享分辨率过大会影响共享的实时性"))) << asked.toStdString();
    EXPECT_TRUE(PumpUntil([&] { return picker.isNull(); }, 5000)) << "the chooser was kept";
    EXPECT_EQ(App().GetSourcePicker(), nullptr);
    EXPECT_EQ(FindVisible<PreViewDialog>(), nullptr);
    EXPECT_EQ(FindVisible<MessageBoxDialog>(), nullptr) << "the question stayed";
    EXPECT_FALSE(App().IsHosting());
    // A share's end completes while the event loop runs.
    EXPECT_TRUE(PumpUntil([] { return App().Session()->CurrentPhase() == SessionController::Phase::Idle; }, 20000));
    EXPECT_TRUE(OnHomePage());

    // The program goes on: a share starts as before.
    ASSERT_NO_FATAL_FAILURE(StartShare(QStringLiteral("after sleep")));
    EXPECT_TRUE(App().IsHosting());
}

INSTANTIATE_TEST_SUITE_P(Moments, ChooserQuestionTest,
                         ::testing::Values(QuestionCase{"HomePage", false}, QuestionCase{"ChangingTheSource", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- settings ----

// What the user changes in the settings window is in the settings file at once, not
// only when the program exits: a crash or a suspend that never wakes loses nothing.
TEST_F(LifecycleTest, ChangedSettingsAreWrittenAtOnce) {
    const std::string file = CD->settings->GetStorePath();
    const QString savePath = App().SavePath();
    const int bitrate = App().Bitrate();
    const int audio = App().AudioSourceIndex();
    const bool cursor = App().CaptureCursor();
    const bool openGL = App().UseOpenGL();

    const QString folder = QString::fromStdString(AppEnvironment::Folder() + "/chosen folder");
    App().SetSavePath(folder);
    App().SetBitrate(1234000);
    App().SetAudioSourceIndex(3);
    App().SetCaptureCursor(!cursor);
    App().SetUseOpenGL(!openGL);
    const std::vector<std::string> expected = {
        "QJScreen.save.path=" + folder.toStdString(), "Video.Bitrate=1234000", "Audio.Source=3",
        std::string("Video.CaptureCursor=") + (cursor ? "0" : "1"), std::string("Video.OpenGL=") + (openGL ? "0" : "1")};
    std::string content;
    const bool written = PumpUntil(
        [&] {
            QFile stored(QString::fromStdString(file));
            content = stored.open(QIODevice::ReadOnly) ? stored.readAll().toStdString() : std::string();
            for (const std::string& line : expected)
                if (content.find(line + "\n") == std::string::npos)
                    return false;
            return true;
        },
        5000);
    EXPECT_TRUE(written) << content;

    App().SetSavePath(savePath);
    App().SetBitrate(bitrate);
    App().SetAudioSourceIndex(audio);
    App().SetCaptureCursor(cursor);
    App().SetUseOpenGL(openGL);
}

// ---- joins ----

// The system goes to sleep while a join waits for its host: the join ends then and
// there (not when its time limit runs out), quietly, and the program goes on.
TEST_F(LifecycleTest, SleepDuringAJoinEndsItAtOnce) {
    SilentHost silent;
    Script script;
    script.Then([&] {
        if (!silent.Reached())
            return false;
        EXPECT_TRUE(logind_.Run("sleep true"));
        return true;
    });
    MessageCatcher messages;
    QElapsedTimer clock;
    clock.start();
    JoinAndSettle(QStringLiteral("127.0.0.1"), silent.Port(), QStringLiteral("sleeper"));
    const qint64 took = clock.elapsed();
    EXPECT_TRUE(script.Finished());
    EXPECT_LT(took, MeetingViewer::kDefaultConnectTimeoutMs / 2) << "the join waited out its time limit";
    EXPECT_FALSE(App().IsViewing());
    EXPECT_TRUE(OnHomePage());
    // The controller is idle again, and what the end queued has run: a message would be out.
    ASSERT_TRUE(PumpUntil([] { return App().Session()->CurrentPhase() == SessionController::Phase::Idle; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(messages.texts, std::vector<QString>()) << "a join ended by the system is no failure to report";

    // The next join works.
    e2e::ProbeProcess host;
    quint16 port = 0;
    ASSERT_TRUE(StartProbeHost(host, &port));
    JoinAndSettle(QStringLiteral("127.0.0.1"), port, QStringLiteral("awake"));
    EXPECT_TRUE(App().IsViewing());
    EXPECT_FALSE(host.WaitEvent("joined", 10000).isEmpty());
}

// A member back on the home page is told why, unless it left by its own hand.
struct EndCase {
    const char* label;
    enum How { kHostEnds, kHostRemoves, kMemberLeaves } how;
    const char* message;  // null: none
};

class ViewerEndTest : public LifecycleTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ViewerEndTest, TheMemberIsToldWhyTheShareEnded) {
    e2e::ProbeProcess host;
    quint16 port = 0;
    ASSERT_TRUE(StartProbeHost(host, &port));
    JoinAndSettle(QStringLiteral("127.0.0.1"), port, QStringLiteral("member"));
    ASSERT_TRUE(App().IsViewing());
    const QJsonObject joined = host.WaitEvent("joined", 10000);
    ASSERT_FALSE(joined.isEmpty());
    MessageCatcher messages;
    switch (GetParam().how) {
    case EndCase::kHostEnds: host.CloseInput(); break;
    case EndCase::kHostRemoves: ASSERT_TRUE(host.Command({{"cmd", "kick"}, {"user_id", joined.value("id")}})); break;
    case EndCase::kMemberLeaves: App().CloseSession(); break;  // the exit button, once confirmed
    }
    ASSERT_TRUE(PumpUntil([] { return !App().IsViewing(); }, 10000));
    EXPECT_TRUE(OnHomePage());
    if (GetParam().message) {
        EXPECT_TRUE(PumpUntil([&] { return !messages.texts.empty(); }, 5000));
        EXPECT_EQ(messages.texts, std::vector<QString>{QString::fromUtf8(GetParam().message)});
    } else {
        // The controller is idle again, and what the end queued has run: a message would be out.
        ASSERT_TRUE(PumpUntil([] { return App().Session()->CurrentPhase() == SessionController::Phase::Idle; }, 5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(messages.texts, std::vector<QString>());
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, ViewerEndTest,
                         ::testing::Values(EndCase{"HostEnds", EndCase::kHostEnds, "共享已结束"},
                                           EndCase{"HostRemoves", EndCase::kHostRemoves, "你已被移出共享"},
                                           EndCase{"MemberLeaves", EndCase::kMemberLeaves, nullptr}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- one kind of session ----

// The program hosts or views, never both, also while either is being set up.
TEST_F(LifecycleTest, HostingAndViewingNeverMeet) {
    e2e::ProbeProcess host;
    quint16 port = 0;
    ASSERT_TRUE(StartProbeHost(host, &port));

    // The chooser is open when a join begins: it closes, and stays closed.
    App().CreateShare(QStringLiteral("both"));
    ASSERT_TRUE(PumpUntil([] { return FindVisible<PreViewDialog>() != nullptr; }, 5000));
    JoinAndSettle(QStringLiteral("127.0.0.1"), port, QStringLiteral("viewer"));
    ASSERT_TRUE(App().IsViewing());
    QCoreApplication::processEvents();
    EXPECT_EQ(App().GetSourcePicker(), nullptr);
    EXPECT_EQ(FindVisible<PreViewDialog>(), nullptr) << "the chooser stayed open beside the joined share";
    // While viewing, no chooser opens.
    App().CreateShare(QStringLiteral("both"));
    QCoreApplication::processEvents();
    EXPECT_EQ(FindVisible<PreViewDialog>(), nullptr);
    EXPECT_FALSE(App().IsHosting());
    App().CloseSession();

    // While a join waits for its host, no chooser opens either.
    {
        SilentHost silent;
        bool chooserShown = true;
        Script script;
        script.Then([&] {
            if (!silent.Reached())
                return false;
            App().CreateShare(QStringLiteral("both"));
            return true;
        }).Then([&] {
            // The chooser would open by a call the request queued.
            QCoreApplication::processEvents();
            chooserShown = FindVisible<PreViewDialog>() != nullptr || App().GetSourcePicker() != nullptr;
            App().CloseSession();
            return true;
        });
        JoinAndSettle(QStringLiteral("127.0.0.1"), silent.Port(), QStringLiteral("viewer"));
        EXPECT_TRUE(script.Finished());
        EXPECT_FALSE(chooserShown);
        EXPECT_FALSE(App().IsViewing());
    }

    // While a share starts, and while it runs, no join is made.
    bool startedWhileJoining = false;
    Script duringStart;
    duringStart.OnWindow<LoadingDialog>([&](LoadingDialog*) {
        JoinAndSettle(QStringLiteral("127.0.0.1"), port, QStringLiteral("viewer"));
        startedWhileJoining = App().IsViewing();
    });
    ASSERT_NO_FATAL_FAILURE(StartShare(QStringLiteral("hosting")));
    EXPECT_TRUE(duringStart.Finished());
    EXPECT_FALSE(startedWhileJoining);
    JoinAndSettle(QStringLiteral("127.0.0.1"), port, QStringLiteral("viewer"));
    EXPECT_FALSE(App().IsViewing());
    EXPECT_TRUE(App().IsHosting());
    EXPECT_EQ(CurrentPage(), static_cast<QWidget*>(App().GetMainWindow()->SessionPage()));
    // The host met this program once: in the first join.
    host.Poll(1000);
    EXPECT_EQ(host.Count([](const QJsonObject& e) { return e.value("event") == "joined"; }), 1);
}

// ---- a helper that dies ----

// relaycast_win or filehost_win dies while a share runs and a file is being sent: the
// share ends as the user can see, within two seconds: the send dialog closes and the
// home page comes back with a message that names the helper. (That the announcements
// stop too is seen from another machine in the user-driven test: on loopback alone the
// program announces nothing.)
struct HelperCase {
    const char* program;
};

class HelperDeathTest : public LifecycleTest, public ::testing::WithParamInterface<HelperCase> {};

TEST_P(HelperDeathTest, ADeadHelperEndsTheShareVisibly) {
    const QString name = QStringLiteral("helper %1 %2").arg(GetParam().program).arg(getpid());
    ASSERT_NO_FATAL_FAILURE(StartShare(name));
    MeetingHost* host = App().Host();

    // A member, and a file on its way to it.
    sessiontest::ViewerSocket member(host->Port(), QStringLiteral("name=%1").arg(sessiontest::Base64("member")));
    ASSERT_TRUE(member.WaitAdmitted());
    const std::string file = AppEnvironment::Folder() + "/sent.bin";
    ASSERT_TRUE(qjtest::WriteRandomFile(file, 4u << 20, 3));
    const int helperPid =
        std::string(GetParam().program) == "relaycast_win" ? host->RelayPid() : host->FileServerPid();
    ASSERT_GT(helperPid, 0);
    QPointer<SendFileProgressDialog> sending;
    QElapsedTimer sinceKill;
    Script script;
    script.OnWindow<QFileDialog>([&](QFileDialog* chooser) {
              chooser->selectFile(QString::fromStdString(file));
              QMetaObject::invokeMethod(chooser, "accept");
          })
        .OnWindow<SendFileProgressDialog>([&](SendFileProgressDialog* dialog) {
            sending = dialog;
            ASSERT_EQ(kill(helperPid, SIGKILL), 0);
            sinceKill.start();
        });
    // The member as the session page lists it.
    MeetingUser user;
    ASSERT_TRUE(PumpUntil(
        [&] {
            QStandardItemModel* rows = App().GetMainWindow()->SessionPage()->MemberModel();
            for (int row = 0; row < rows->rowCount(); ++row) {
                if (rows->item(row)->data(kUserIdRole).toUInt() != 0) {
                    user.id = rows->item(row)->data(kUserIdRole).toUInt();
                    user.name = rows->item(row)->text().toStdString();
                }
            }
            return user.id != 0;
        },
        5000));
    // Told on the home page, with the send dialog gone: what the user sees, and when.
    qint64 seen = -1;
    bool sendDialogShown = false;
    QString told;
    script.OnWindow<MessageBoxDialog>([&](MessageBoxDialog* box) {
        seen = sinceKill.elapsed();
        told = MessageOf(box);
        sendDialogShown = sending && sending->isVisible();
        EXPECT_FALSE(App().IsHosting());
        EXPECT_TRUE(OnHomePage());
        box->done(0);
    });
    // Should the share go on regardless, the send dialog is closed after a while, so
    // that the test fails instead of waiting for ever.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] {
        if (sending)
            sending->reject();
    });
    giveUp.start(10000);
    App().SendFileToUser(user);
    ASSERT_TRUE(script.WaitFinished(10000)) << "nothing was said";
    std::printf("%s killed: the share ended visibly after %lld ms\n", GetParam().program, static_cast<long long>(seen));
    EXPECT_LE(seen, 2000 * qjtest::kSanitizerTimeScale) << "the share did not end within 2 s of the helper's death";
    EXPECT_EQ(told, QStringLiteral("共享已停止\n辅助程序意外退出：\n%1").arg(GetParam().program));
    EXPECT_FALSE(sendDialogShown) << "the send dialog stayed";
    EXPECT_TRUE(member.WaitClosed(5000) != -1) << "the member was kept";
}

INSTANTIATE_TEST_SUITE_P(Helpers, HelperDeathTest,
                         ::testing::Values(HelperCase{"relaycast_win"}, HelperCase{"filehost_win"}),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    apptest::AppOptions options;
    options.beforeBridge = [] {
        g_bus = new apptest::PrivateSystemBus;
        ASSERT_TRUE(g_bus->Start(AppEnvironment::Folder()));
        // The program's own shares talk to their helpers in a folder of this run's own,
        // apart from other tests' programs hosting at the same time (and from the probes).
        const std::string pipes = AppEnvironment::Folder() + "/pipes";
        ASSERT_EQ(mkdir(pipes.c_str(), 0700), 0);
        setenv("QJ_PIPE_DIR", pipes.c_str(), 1);
    };
    ::testing::AddGlobalTestEnvironment(new AppEnvironment(options));
    const int result = RUN_ALL_TESTS();
    delete g_bus;
    return result;
}

// A pupil's session that gets itself back, seen from the application: the notice over
// the video while the pictures are gone (in the window and in full screen), the session
// page kept all along, and the one message a pupil gets when the session really ends,
// saying why. Against qj-host-probe with its real relay (frozen to stop the pictures) and
// against the scripted host (whose connection can break and whose answers the test sets).
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonObject>
#include <QStackedWidget>

#include <string>

#include "AppTestEnv.h"
#include "FullScreenViewWidget.h"
#include "HomeWidget.h"
#include "MainWindow.h"
#include "MeetingProtocol.h"
#include "ProbeProcess.h"
#include "ScriptedHost.h"
#include "ViewMaskWidget.h"
#include "ViewWidget.h"

namespace {

using apptest::App;
using apptest::JoinAndSettle;
using apptest::CloseSessionAndSettle;
using apptest::AppEnvironment;
using apptest::MessageCatcher;
using apptest::PumpFor;
using apptest::PumpUntil;
using e2e::ProbeProcess;
using viewertest::ScriptedHost;

const QString kNotice = QStringLiteral("网络中断，正在重新连接…");

QWidget* CurrentPage() {
    auto* stack = App().GetMainWindow()->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    return stack ? stack->currentWidget() : nullptr;
}

ViewWidget* SessionPage() { return App().GetMainWindow()->SessionPage(); }

bool NoticeShown() {
    return SessionPage()->Overlay()->InterruptedVisible() &&
           SessionPage()->FullScreenView()->Overlay()->InterruptedVisible();
}

class AppRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override { CloseEverything(); }
    void TearDown() override {
        if (relay_ > 0) kill(relay_, SIGCONT);
        CloseEverything();
    }
    static void CloseEverything() { EXPECT_TRUE(CloseSessionAndSettle()); }

    void Join(quint16 port) {
        JoinAndSettle(QStringLiteral("127.0.0.1"), port, QStringLiteral("pupil"));
        ASSERT_TRUE(App().IsViewing());
        ASSERT_EQ(CurrentPage(), SessionPage());
    }

    int relay_ = 0;
};

// The relay freezes: pictures stop while every connection claims to be up. The notice
// comes over the last picture with the time counting on, the pupil stays on the session
// page with nothing to click, and the notice goes once pictures come again. The host's
// end of the share is then said as such.
TEST_F(AppRecoveryTest, StoppedPicturesShowTheNoticeUntilTheyComeBack) {
    ProbeProcess host;
    ASSERT_TRUE(host.Start({std::string(QJ_PROGRAM_DIR) + "/qj-host-probe", "--name", "recovery"},
                           {"QJ_PIPE_DIR=" + AppEnvironment::Folder()}));
    std::string port;
    ASSERT_TRUE(host.WaitLinePrefix("port=", &port, 30000));
    relay_ = host.WaitEvent("started", 5000).value("relay_pid").toInt();
    ASSERT_GT(relay_, 0);
    Join(quint16(std::stoi(port)));
    ASSERT_TRUE(PumpUntil([] { return !SessionPage()->Overlay()->LoadingVisible(); }, 20000)) << "no picture";
    EXPECT_FALSE(NoticeShown());

    MessageCatcher told;
    ASSERT_EQ(kill(relay_, SIGSTOP), 0);
    ASSERT_TRUE(PumpUntil(NoticeShown, 10000)) << "pictures stopped and no notice";
    const QString first = SessionPage()->Overlay()->InterruptedText();
    EXPECT_TRUE(first.startsWith(kNotice)) << first.toStdString();
    EXPECT_FALSE(SessionPage()->Overlay()->LoadingVisible());
    // The time since the pictures stopped counts on.
    EXPECT_TRUE(PumpUntil([&] { return SessionPage()->Overlay()->InterruptedText() != first; }, 3000));
    EXPECT_EQ(CurrentPage(), SessionPage());

    ASSERT_EQ(kill(relay_, SIGCONT), 0);
    relay_ = 0;
    EXPECT_TRUE(PumpUntil([] { return !NoticeShown(); }, 15000)) << "the notice stayed over new pictures";
    EXPECT_TRUE(App().IsViewing());
    EXPECT_TRUE(told.texts.empty());

    host.CloseInput();
    ASSERT_TRUE(PumpUntil([&] { return !told.texts.empty(); }, 15000));
    EXPECT_EQ(told.texts, std::vector<QString>{QStringLiteral("共享已结束")});
    EXPECT_EQ(CurrentPage(), App().GetMainWindow()->Home());
}

// The connection breaks and the viewer joins again by itself under the notice; what
// the host answers a later new join decides the one message the pupil then gets.
TEST_F(AppRecoveryTest, OnlyTheHostsWordOrAShareThatIsGoneEndsTheSession) {
    const struct {
        const char* what;
        int closeCode;  // the answer to the next join; 0: the port refuses
        const char* message;
    } cases[] = {
        {"ended", MeetingProtocol::kCloseEnded, "共享已结束"},
        {"removed", MeetingProtocol::kCloseRemoved, "你已被移出共享"},
        {"locked", MeetingProtocol::kCloseLocked, "共享已锁定"},
        // The host is there and its share's port refuses: the share has ended.
        {"gone", 0, "共享已结束"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host;
        host.AnswerPlayAddressWith(ScriptedHost::Message(1, {{"is_webrtc", true}, {"title", "数学课"}}));
        Join(host.Port());
        ASSERT_TRUE(PumpUntil([&] { return host.CountType(MeetingProtocol::kSdp) == 1; }, 15000)) << "no offer";
        MessageCatcher told;
        host.Drop();
        ASSERT_TRUE(PumpUntil(NoticeShown, 5000)) << "a broken connection and no notice";
        EXPECT_TRUE(SessionPage()->Overlay()->InterruptedText().startsWith(kNotice));
        ASSERT_TRUE(PumpUntil([&] { return host.Connections() == 2 && host.CountType(MeetingProtocol::kSdp) == 2; },
                              15000))
            << "not joined again";
        EXPECT_EQ(CurrentPage(), SessionPage());
        EXPECT_TRUE(told.texts.empty());

        if (c.closeCode != 0)
            host.SetCloseCode(c.closeCode);
        else
            host.StopListening();
        host.Drop();
        ASSERT_TRUE(PumpUntil([&] { return !told.texts.empty(); }, 30000));
        EXPECT_EQ(told.texts, std::vector<QString>{QString::fromUtf8(c.message)});
        EXPECT_EQ(CurrentPage(), App().GetMainWindow()->Home());
        EXPECT_FALSE(App().IsViewing());
        EXPECT_FALSE(SessionPage()->Overlay()->InterruptedVisible());
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new apptest::AppEnvironment);
    return RUN_ALL_TESTS();
}

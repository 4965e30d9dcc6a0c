// A member's phone mirrored into the running QJScreenShare, as its users meet it. The
// real program hosts a share on a desktop of the test's own and is driven by X input
// alone; the test finds its widgets through the inspector plugin. The member is a
// viewer's WebSocket of the test that asks to mirror; the phone is the scripted phone,
// which streams its known picture once the host agreed. What the host sees is judged
// from screenshots of the X server. Once more at scale 1.5, with members who leave.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QProcess>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ListeningAddresses.h"
#include "MeetingProtocol.h"
#include "PhonePictures.h"
#include "ProgramOnDesktop.h"
#include "PumpUntil.h"
#include "ScriptedPhone.h"
#include "ViewerSocket.h"

namespace {

using qjtest::PumpUntil;
using Widget = qjtest::InspectedWidget;

const char kMemberName[] = "Lin";
constexpr unsigned kFirstSharePort = 9501, kLastSharePort = 9600;

class MirrorProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        qjtest::ProgramOnDesktop::Options options;
        options.prefix = "qj-mirror-program";
        options.scale = scale_;
        const std::string failure = program_.Start(options);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    void TearDown() override {
        if (HasFailure()) {
            KeepScreen("failed");
            for (const Widget& window : inspector_.Windows())
                printf("window %s \"%s\" %d,%d %dx%d\n", window.cls.toUtf8().constData(),
                       window.name.toUtf8().constData(), window.x, window.y, window.w, window.h);
            for (const char* key : {"label_text", "label_msg"})
                for (const Widget& label : inspector_.Widgets(key))
                    printf("%s in %s: %s\n", key, label.windowClass.toUtf8().constData(), label.text.toUtf8().constData());
        }
        program_.Stop(HasFailure());
    }

    // A picture of the private screen, or of one of its windows.
    QImage Screenshot(double window = 0) {
        const QString path = QString::fromStdString(program_.Path("shot.png"));
        QFile::remove(path);
        QStringList args{path};
        if (window != 0)
            args << QString::number(static_cast<unsigned long>(window));
        if (QProcess::execute(QStringLiteral(QJ_TESTS_BIN_DIR "/qj-screenshot"), args) != 0)
            return QImage();
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

    // Keeps a picture of the whole screen among the test artefacts, for a person to look at.
    void KeepScreen(const char* name) {
        if (QDir().mkpath(QStringLiteral(QJ_ARTIFACT_DIR)))
            Screenshot().save(QStringLiteral(QJ_ARTIFACT_DIR "/%1.png").arg(QLatin1String(name)));
    }

    // Waits for a visible widget of the program while this test's own sockets keep running.
    bool Await(const std::string& key, Widget* found, int timeoutMs,
               const std::function<bool(const Widget&)>& want = nullptr) {
        return PumpUntil([&] { return inspector_.WaitWidget(key, found, 0, want); }, timeoutMs);
    }

    // Clicks the middle of a visible widget of the program once its window stands still.
    bool ClickOn(const std::string& key, const std::function<bool(const Widget&)>& want = nullptr) {
        return program_.ClickOn(key, want);
    }

    // Shares the whole desktop under a name, as a user does from the home page.
    void CreateShare() {
        const std::string failure = program_.ShareDesktop(QStringLiteral("Phones"));
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // The port of the share's WebSocket server, the first free one of its range.
    unsigned SharePort() {
        unsigned found = 0;
        PumpUntil(
            [&] {
                for (unsigned port : qjtest::ListeningPortsOf(program_.process().Pid()))
                    if (port >= kFirstSharePort && port <= kLastSharePort)
                        found = port;
                return found != 0;
            },
            5000);
        return found;
    }

    // The member asks to mirror; the host agrees in the dialog by a click. The member's
    // answer: result 1 and the port of the phone's servers.
    QJsonObject AskAndAgree(sessiontest::ViewerSocket& member) {
        member.SendMessage(MeetingProtocol::kMirror, QJsonObject());
        Widget text;
        EXPECT_TRUE(Await("label_text", &text, 10000,
                          [](const Widget& w) { return w.windowClass == "RequestMirrorDialog"; }))
            << "no request dialog";
        EXPECT_EQ(text.text, QString::fromUtf8(kMemberName) + QStringLiteral("发来投屏申请"));
        EXPECT_TRUE(ClickOn("pushButton_ok", [](const Widget& w) { return w.windowClass == "RequestMirrorDialog"; }));
        sessiontest::ViewerEnvelope answer;
        EXPECT_TRUE(member.TakeMessage(MeetingProtocol::kMirror, &answer, 10000));
        return answer.data.toObject();
    }

    // The phone connects to the port it was told, proves itself with its key and streams
    // until the mirror window shows its picture; that window, or none.
    bool StreamIntoWindow(mirrortest::ScriptedPhone& phone, int port, Widget* window, std::string* seen) {
        if (!phone.ConnectCommand(quint16(port)) || !phone.RequestConnect("SN-" + std::to_string(port), "phone"))
            return false;
        EXPECT_EQ(phone.session.key.size(), 36u) << phone.session.key;
        if (!phone.ConnectMedia(phone.session.port) || !phone.SendKey(phone.session.key))
            return false;
        EXPECT_FALSE(inspector_.Visible("MirrorWidget")) << "the window shows before the phone's first picture";
        mirrortest::QuadrantPhone pictures;
        bool keyFrame = true;
        return PumpUntil(
            [&] {
                phone.SendMedia(pictures.NextFrame(keyFrame), keyFrame);
                keyFrame = false;
                return inspector_.WaitWidget("MirrorWidget", window, 0) &&
                       mirrortest::ShowsQuadrants(Screenshot(window->window), seen);
            },
            15000);
    }

    // The program's QT_SCALE_FACTOR; its own default when empty.
    std::string scale_;
    qjtest::ProgramOnDesktop program_;
    qjtest::InspectorClient& inspector_ = program_.inspector();
};

TEST_F(MirrorProgramTest, AMembersPhoneIsShownAfterTheHostAgreesAndAClosedWindowMakesWayForANewRequest) {
    ASSERT_NO_FATAL_FAILURE(CreateShare());
    const unsigned port = SharePort();
    ASSERT_NE(port, 0u) << "the share's server is not listening";
    sessiontest::ViewerSocket member(int(port), QStringLiteral("name=%1&mobile=true").arg(sessiontest::Base64(kMemberName)));
    ASSERT_TRUE(member.WaitAdmitted());

    const QJsonObject accepted = AskAndAgree(member);
    ASSERT_EQ(accepted.value("result").toInt(), 1);
    mirrortest::ScriptedPhone phone;
    Widget window;
    std::string seen;
    ASSERT_TRUE(StreamIntoWindow(phone, accepted.value("port").toInt(), &window, &seen))
        << "the phone's picture is not on the host's screen: " << seen;
    KeepScreen("phone-shown");

    // Asked again while the phone shows: turned down at once, no dialog, the window stays.
    member.SendMessage(MeetingProtocol::kMirror, QJsonObject());
    sessiontest::ViewerEnvelope again;
    ASSERT_TRUE(member.TakeMessage(MeetingProtocol::kMirror, &again, 10000));
    EXPECT_EQ(again.data.toObject().value("result").toInt(), 2);
    EXPECT_FALSE(inspector_.Visible("RequestMirrorDialog")) << "the host was asked about a phone already shown";
    EXPECT_TRUE(inspector_.Visible("MirrorWidget"));

    // The window's own close button, on the strip that a pointer move over the picture
    // brings (and that hides again 3 s after the last move, which a busy machine may
    // take before the click: the pointer moves until the strip is there). The window is
    // looked up each time, where a slow window manager may only now have placed it.
    Widget closeButton;
    ASSERT_TRUE(PumpUntil(
        [&] {
            inspector_.WaitWidget("MirrorWidget", &window, 0);
            qjtest::MoveTo(QPoint(window.cx() + 11, window.cy() + 17));
            qjtest::MoveTo(QPoint(window.cx(), window.cy()));
            return inspector_.WaitWidget("pushButton_close_mirror", &closeButton, 500);
        },
        15000))
        << "no close button on the window";
    ASSERT_TRUE(qjtest::ClickAt(QPoint(closeButton.cx(), closeButton.cy())));
    EXPECT_TRUE(PumpUntil([&] { return !inspector_.Visible("MirrorWidget"); }, 5000)) << "the window stayed";
    // Its servers end with it: the window left the program, not just the screen.
    EXPECT_TRUE(phone.command.WaitClosed(5000)) << "the closed window still serves the phone";

    const QJsonObject later = AskAndAgree(member);
    ASSERT_EQ(later.value("result").toInt(), 1);
    mirrortest::ScriptedPhone nextPhone;
    Widget next;
    EXPECT_TRUE(StreamIntoWindow(nextPhone, later.value("port").toInt(), &next, &seen))
        << "no new window for the later request: " << seen;
}

// The same program at scale 1.5. A member who leaves takes its phone's window and
// servers along; another member asks and leaves while the host still decides, and
// the request goes with it, so the next member is asked about at once.
class MirrorProgramScaledTest : public MirrorProgramTest {
protected:
    void SetUp() override {
        scale_ = "1.5";
        MirrorProgramTest::SetUp();
    }
};

TEST_F(MirrorProgramScaledTest, AMemberWhoLeavesTakesItsPhoneAndItsRequestAlong) {
    ASSERT_NO_FATAL_FAILURE(CreateShare());
    const unsigned port = SharePort();
    ASSERT_NE(port, 0u) << "the share's server is not listening";
    auto memberNamed = [port](const char* name) {
        return std::make_unique<sessiontest::ViewerSocket>(
            int(port), QStringLiteral("name=%1&mobile=true").arg(sessiontest::Base64(name)));
    };
    auto requestShown = [](const Widget& w) { return w.windowClass == "RequestMirrorDialog"; };

    auto member = memberNamed(kMemberName);
    ASSERT_TRUE(member->WaitAdmitted());
    const QJsonObject accepted = AskAndAgree(*member);
    ASSERT_EQ(accepted.value("result").toInt(), 1);
    mirrortest::ScriptedPhone phone;
    Widget window;
    std::string seen;
    ASSERT_TRUE(StreamIntoWindow(phone, accepted.value("port").toInt(), &window, &seen))
        << "the phone's picture is not on the host's screen: " << seen;
    KeepScreen("scaled-phone-shown");

    member->Close();
    EXPECT_TRUE(PumpUntil([&] { return !inspector_.Visible("MirrorWidget"); }, 5000))
        << "the phone of a member who left stays on the host's screen";
    EXPECT_TRUE(phone.command.WaitClosed(5000)) << "the servers of a member who left still serve its phone";

    auto leaving = memberNamed("Bo");
    auto next = memberNamed("Chen");
    ASSERT_TRUE(leaving->WaitAdmitted());
    ASSERT_TRUE(next->WaitAdmitted());
    leaving->SendMessage(MeetingProtocol::kMirror, QJsonObject());
    Widget text;
    ASSERT_TRUE(Await("label_text", &text, 10000, requestShown)) << "no request dialog";
    EXPECT_EQ(text.text, QStringLiteral("Bo发来投屏申请"));
    KeepScreen("scaled-request");
    leaving->Close();
    EXPECT_TRUE(PumpUntil([&] { return !inspector_.Visible("RequestMirrorDialog"); }, 5000))
        << "the host is still asked about a member who left";
    KeepScreen("scaled-request-withdrawn");

    next->SendMessage(MeetingProtocol::kMirror, QJsonObject());
    ASSERT_TRUE(Await("label_text", &text, 10000, requestShown)) << "the next member's request was not asked about";
    EXPECT_EQ(text.text, QStringLiteral("Chen发来投屏申请"));
    ASSERT_TRUE(ClickOn("pushButton_cancel", requestShown));
    sessiontest::ViewerEnvelope answer;
    ASSERT_TRUE(next->TakeMessage(MeetingProtocol::kMirror, &answer, 10000));
    EXPECT_EQ(answer.data.toObject().value("result").toInt(), 2);
    EXPECT_FALSE(inspector_.Visible("MirrorWidget"));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

// MeetingViewer against a real WebSocket server on loopback that plays the host's side
// of the protocol (ScriptedHost), with the real player behind it.
#include <gtest/gtest.h>

#include <chrono>

#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSysInfo>
#include <QRegularExpression>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "MeetingProtocol.h"
#include "MeetingViewer.h"
#include "MeetingViewerHooks.h"
#include "RecordingHooks.h"
#include "ScriptedHost.h"
#include "SilentHost.h"

using viewertest::PumpUntil;
using viewertest::RecordingHooks;
using viewertest::ScriptedHost;

namespace {

class MeetingViewerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "viewer_session_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    // Joins the scripted host; the viewer is then connected and its type 1 request out.
    void Join(ScriptedHost& host, const QString& name = QStringLiteral("Tom")) {
        viewer_ = std::make_unique<MeetingViewer>(nullptr, &hooks_);
        hooks_.viewer = viewer_.get();
        QString error;
        ASSERT_TRUE(viewertest::Join(*viewer_, QStringLiteral("127.0.0.1"), host.Port(), name, &error));
        ASSERT_TRUE(PumpUntil([&] { return host.CountType(MeetingProtocol::kPlayAddress) == 1; }, 5000));
    }

    RecordingHooks hooks_;
    std::unique_ptr<MeetingViewer> viewer_;
};

// ---- joining ---------------------------------------------------------------------

struct Refusal {
    int closeCode;
    const char* expectedError;  // what the caller's error text holds afterwards
    bool forNow;                // tried again before the pupil is told
};

class MeetingViewerRefusalTest : public MeetingViewerTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(MeetingViewerRefusalTest, RefusedJoinFailsAndTellsTheHostsReason) {
    ScriptedHost host(GetParam().closeCode);
    MeetingViewer viewer(nullptr, &hooks_);
    // Tries at once, after 0.5 s and after 1.5 s; the next would come after 3.5 s.
    viewer.SetJoinPatience(3000);
    QElapsedTimer timer;
    timer.start();
    QString error = QStringLiteral("untouched");
    EXPECT_FALSE(viewertest::Join(viewer, QStringLiteral("127.0.0.1"), host.Port(), QStringLiteral("Tom"), &error));
    EXPECT_EQ(host.Connections(), GetParam().forNow ? 3 : 1);
    if (GetParam().forNow) EXPECT_GE(timer.elapsed(), 1400) << "tried again without waiting";
    EXPECT_EQ(error, QString::fromUtf8(GetParam().expectedError));
    EXPECT_EQ(viewer.CloseCode(), GetParam().closeCode);
    // A refused join is the caller's to report; no session close comes from it. Once the
    // host saw every attempt end, only what the viewer posted before could still come.
    ASSERT_TRUE(PumpUntil([&] { return host.OpenConnections() == 0; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(hooks_.closes, 0);
}

INSTANTIATE_TEST_SUITE_P(CloseCodes, MeetingViewerRefusalTest,
                         ::testing::Values(Refusal{MeetingProtocol::kCloseLocked, "共享已锁定", false},
                                           Refusal{MeetingProtocol::kCloseFull, "共享人数已满", true},
                                           Refusal{MeetingProtocol::kCloseNameMissing, "untouched", false},
                                           Refusal{MeetingProtocol::kCloseRemoved, "你已被移出共享", false},
                                           Refusal{MeetingProtocol::kCloseNetworkBusy,
                                                   "本网络中尚未连接的加入请求过多，请稍后再试", true},
                                           Refusal{MeetingProtocol::kClosePolicy, "untouched", true}));

TEST_F(MeetingViewerTest, JoinSendsTheNameAsBase64AndWaitsForTheAdmission) {
    const struct {
        QString name;
        QString clientId;
        QString query;
    } cases[] = {
        {QStringLiteral("Tom"), QString(), QStringLiteral("VG9t")},
        // Non-ASCII names travel as Base64 of their UTF-8 bytes; "+" and "/" unescaped.
        {QString::fromUtf8("张三 >?"), QString(), QString::fromLatin1(QByteArray("张三 >?").toBase64())},
        // The program's id goes along when it has one that is an id.
        {QStringLiteral("Tom"), QStringLiteral("0123456789abcdef"), QStringLiteral("VG9t&client=0123456789abcdef")},
        {QStringLiteral("Tom"), QStringLiteral("not an id!"), QStringLiteral("VG9t")},
    };
    for (const auto& c : cases) {
        ScriptedHost host;
        MeetingViewer viewer(nullptr, &hooks_);
        viewer.SetClientId(c.clientId);
        QElapsedTimer timer;
        timer.start();
        QString error;
        ASSERT_TRUE(viewertest::Join(viewer, QStringLiteral("127.0.0.1"), host.Port(), c.name, &error));
        // This host never answers the play-address request, and may refuse within the
        // settling second: success is not reported sooner.
        EXPECT_GE(timer.elapsed(), MeetingViewer::kSettleMs - 50);
        ASSERT_EQ(host.Urls().size(), 1u);
        EXPECT_EQ(host.Urls()[0].path(), QStringLiteral("/tavro.cn"));
        // The PC's name goes last, for the teacher's list.
        const QByteArray pcName = QSysInfo::machineHostName().left(64).toUtf8();
        const QString pc = pcName.isEmpty() ? QString() : QStringLiteral("&pc=") + QString::fromLatin1(pcName.toBase64());
        EXPECT_EQ(host.Urls()[0].query(QUrl::FullyEncoded), QStringLiteral("name=") + c.query + pc)
            << c.name.toStdString();
        ASSERT_TRUE(PumpUntil([&] { return host.CountType(MeetingProtocol::kPlayAddress) == 1; }, 5000));
        EXPECT_EQ(host.LastPayload(MeetingProtocol::kPlayAddress), QJsonObject());
    }
}

TEST_F(MeetingViewerTest, SilentHostEndsTheJoinAtTheTimeLimit) {
    qjtest::SilentHost silent;
    ASSERT_TRUE(silent.Listening());
    MeetingViewer viewer(nullptr, &hooks_);
    viewer.SetConnectTimeout(1500);
    QElapsedTimer timer;
    timer.start();
    QString error = QStringLiteral("untouched");
    EXPECT_FALSE(viewertest::Join(viewer, QStringLiteral("127.0.0.1"), silent.Port(), QStringLiteral("Tom"), &error));
    EXPECT_GE(timer.elapsed(), 1400);
    EXPECT_LT(timer.elapsed(), 8000);
    EXPECT_EQ(error, QStringLiteral("untouched"));
    // The half-open connection is given up, not left to the host.
    ASSERT_EQ(silent.Accepted().size(), 1u);
    EXPECT_TRUE(PumpUntil([&] { return silent.Accepted()[0]->state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(hooks_.closes, 0);
}

TEST_F(MeetingViewerTest, NothingListeningFailsAtOnce) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    MeetingViewer viewer(nullptr, &hooks_);
    QElapsedTimer timer;
    timer.start();
    QString error;
    EXPECT_FALSE(viewertest::Join(viewer, QStringLiteral("127.0.0.1"), port, QStringLiteral("Tom"), &error));
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST_F(MeetingViewerTest, LoopbackOnlyRefusesOtherHostsWithoutTrying) {
    ASSERT_STREQ(getenv("QJ_LOOPBACK_ONLY"), "1");
    MeetingViewer viewer(nullptr, &hooks_);
    QElapsedTimer timer;
    timer.start();
    QString error;
    EXPECT_FALSE(viewertest::Join(viewer, QStringLiteral("192.0.2.1"), 9501, QStringLiteral("Tom"), &error));
    EXPECT_LT(timer.elapsed(), 500);
}

// ---- what the host sends -----------------------------------------------------------

TEST_F(MeetingViewerTest, HostMessagesReachTheApplication) {
    ScriptedHost host;
    Join(host);
    const QJsonArray names{"Tom", QString::fromUtf8("李四"), "x"};
    // Ignored: unequal lists, payload missing or not a record, no player for an answer,
    // the mirror type, unknown types, an error report, text that is not JSON, binary.
    host.Send(ScriptedHost::Message(2, {{"list", QJsonArray{"a", "b"}}, {"mobile", QJsonArray{true}}}));
    host.Send(ScriptedHost::Message(4, {}));
    host.Send(ScriptedHost::Message(3, {}));
    host.Send(QStringLiteral("{\"data\":\"[1,2]\",\"error\":\"\",\"error_code\":0,\"type\":4}\n"));
    host.Send(ScriptedHost::Message(6, {{"sdp", "v=0"}, {"type", "answer"}}));
    host.Send(ScriptedHost::Message(5, {{"port", 1}, {"result", 1}}));
    host.Send(ScriptedHost::Message(9, {{"x", 1}}));
    host.Send(QStringLiteral("{\"data\":\"{}\",\"error\":\"no\",\"error_code\":7,\"type\":2}\n"));
    host.Send(QStringLiteral("not json"));
    host.SendBinary(QByteArray("\x01\x02", 2));
    // Acted on.
    host.Send(ScriptedHost::Message(2, {{"list", names}, {"mobile", QJsonArray{false, true, false}}}));
    // The question's text is the host's: bounded and without hidden characters.
    host.Send(ScriptedHost::Message(
        4, {{"answer", ""}, {"id", "17"}, {"type", 2}, {"title", QStringLiteral("谁\t") + QString(250, QLatin1Char('x'))}}));
    host.Send(ScriptedHost::Message(3, {{"id", "abc"}, {"name", "report.pdf"}, {"port", 8080}}));
    // A file id is a path segment of the joined host, whatever it holds.
    host.Send(ScriptedHost::Message(3, {{"id", "../x?y#z@evil:1"}, {"name", "../../etc/passwd"}, {"port", 8081}}));
    // The wire form of an empty list: nobody else is there any more.
    host.Send(ScriptedHost::Message(2, {}));
    // Read in order, and what is acted on later is posted in that order: once every
    // message acted on was, and what was posted meanwhile ran, nothing else comes.
    ASSERT_TRUE(PumpUntil(
        [&] {
            return !hooks_.lists.empty() && hooks_.lists.back().empty() && hooks_.files.size() >= 2 &&
                   !hooks_.questions.empty();
        },
        5000));
    QCoreApplication::processEvents();

    ASSERT_EQ(hooks_.lists.size(), 2u);
    EXPECT_TRUE(hooks_.lists[1].empty());
    std::vector<MeetingUser> users(hooks_.lists[0].begin(), hooks_.lists[0].end());
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[1].name, "李四");
    EXPECT_TRUE(users[1].mobile);
    EXPECT_FALSE(users[2].mobile);
    for (const MeetingUser& user : users) EXPECT_EQ(user.id, 0u);

    ASSERT_EQ(hooks_.questions.size(), 1u);
    EXPECT_EQ(hooks_.questions[0], std::make_pair(2, std::string("17")));
    EXPECT_EQ(hooks_.questionTitles[0], QStringLiteral("谁 ") + QString(198, QLatin1Char('x')));

    EXPECT_EQ(hooks_.files[0].first, QStringLiteral("http://127.0.0.1:8080/download/abc"));
    EXPECT_EQ(hooks_.files[0].second, QStringLiteral("report.pdf"));
    const QUrl hostile(hooks_.files[1].first);
    EXPECT_EQ(hostile.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(hostile.port(), 8081);
    EXPECT_EQ(hostile.query(), QString());
    EXPECT_EQ(hostile.fragment(), QString());
    EXPECT_EQ(hostile.path(QUrl::FullyDecoded), QStringLiteral("/download/../x?y#z@evil:1"));
    // The name is passed on as offered: the downloader keeps it inside the save folder.
    EXPECT_EQ(hooks_.files[1].second, QStringLiteral("../../etc/passwd"));
    EXPECT_TRUE(hooks_.titles.empty());
    EXPECT_EQ(host.CountType(MeetingProtocol::kSdp), 0);
    EXPECT_EQ(hooks_.closes, 0);
}

TEST_F(MeetingViewerTest, MessagesSentDuringTheAdmissionWaitAreKept) {
    ScriptedHost host;
    host.SetGreeting({ScriptedHost::Message(2, {{"list", QJsonArray{"Tom"}}, {"mobile", QJsonArray{false}}}),
                      ScriptedHost::Message(4, {{"answer", ""}, {"id", "3"}, {"type", 1}})});
    viewer_ = std::make_unique<MeetingViewer>(nullptr, &hooks_);
    // They reach the application only after the admission was reported.
    size_t heardAtAdmission = 1;
    QObject::connect(viewer_.get(), &MeetingViewer::Admitted, &hooks_,
                     [&] { heardAtAdmission = hooks_.lists.size() + hooks_.questions.size(); });
    QString error;
    ASSERT_TRUE(viewertest::Join(*viewer_, QStringLiteral("127.0.0.1"), host.Port(), QStringLiteral("Tom"), &error));
    EXPECT_EQ(heardAtAdmission, 0u);
    ASSERT_TRUE(PumpUntil([&] { return hooks_.questions.size() == 1 && hooks_.lists.size() == 1; }, 3000));
    EXPECT_EQ(hooks_.lists[0].front().name, "Tom");
}

TEST_F(MeetingViewerTest, ThePlayAddressEndsTheAdmissionWait) {
    // The host answers the play-address request at once, as it does for a viewer it
    // admitted. The request goes out as soon as the socket is up, and its answer ends
    // the wait: with a settling time far beyond the test's, the join can only have
    // been admitted because of it. The player's offer follows; the application hears
    // of the share's title only after the admission was reported.
    ScriptedHost host;
    host.AnswerPlayAddressWith(ScriptedHost::Message(1, {{"is_webrtc", true}, {"title", "物理课"}}));
    viewer_ = std::make_unique<MeetingViewer>(nullptr, &hooks_);
    viewer_->SetSettleTime(600000);
    size_t titlesAtAdmission = 1;
    QObject::connect(viewer_.get(), &MeetingViewer::Admitted, &hooks_,
                     [&] { titlesAtAdmission = hooks_.titles.size(); });
    QString error;
    ASSERT_TRUE(viewertest::Join(*viewer_, QStringLiteral("127.0.0.1"), host.Port(), QStringLiteral("Tom"), &error));
    EXPECT_EQ(host.CountType(MeetingProtocol::kPlayAddress), 1);
    EXPECT_EQ(titlesAtAdmission, 0u);
    ASSERT_TRUE(PumpUntil([&] { return host.CountType(MeetingProtocol::kSdp) == 1; }, 10000)) << "no offer";
    ASSERT_TRUE(PumpUntil([&] { return hooks_.titles.size() == 1; }, 3000));
    EXPECT_EQ(hooks_.titles[0], QString::fromUtf8("物理课"));
    EXPECT_EQ(host.LastPayload(MeetingProtocol::kSdp).value("type").toString(), QStringLiteral("offer"));
    // Nothing is asked for or offered twice: one player makes one offer, and an answer
    // given now goes out behind anything the play address set off.
    viewer_->SendAnswer(3, "after", "");
    ASSERT_TRUE(PumpUntil([&] { return host.CountType(MeetingProtocol::kChoiceQuestion) == 1; }, 5000));
    EXPECT_EQ(PeerConnectionWrapper::WrapperCount(), 1);
    EXPECT_EQ(host.CountType(MeetingProtocol::kPlayAddress), 1);
    EXPECT_EQ(host.CountType(MeetingProtocol::kSdp), 1);
}

// A join returns at once, and its owner may end the session while it waits (a
// suspend, say): the viewer is deleted then and there, and nothing is reported after.
TEST_F(MeetingViewerTest, AJoinReturnsAtOnceAndDeletingTheViewerEndsIt) {
    // Accepts TCP but never answers the WebSocket handshake: without the deletion the
    // join would wait for its whole time limit.
    qjtest::SilentHost silent;
    ASSERT_TRUE(silent.Listening());
    auto* viewer = new MeetingViewer(nullptr, &hooks_);
    viewer->SetConnectTimeout(600000);
    int reports = 0;
    QObject context;
    QObject::connect(viewer, &MeetingViewer::Admitted, &context, [&reports] { ++reports; });
    QObject::connect(viewer, &MeetingViewer::JoinRefused, &context, [&reports] { ++reports; });
    viewer->Join(QStringLiteral("127.0.0.1"), silent.Port(), QStringLiteral("Tom"));
    EXPECT_TRUE(viewer->JoinPending());
    EXPECT_EQ(reports, 0) << "the join reported inside its own call";
    ASSERT_TRUE(PumpUntil([&] { return silent.Reached(); }, 10000));
    EXPECT_TRUE(viewer->JoinPending());
    delete viewer;
    // Gone with its socket: only what it posted before could still come, and that has
    // been handled once a call posted now has.
    ASSERT_TRUE(qjtest::PumpPosted());
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(hooks_.closes, 0);
}

TEST_F(MeetingViewerTest, ARefusedJoinOffersNothing) {
    // The refusal comes while the prepared player is making its offer: it must not go out.
    ScriptedHost host(MeetingProtocol::kCloseFull);
    host.AnswerPlayAddressWith(ScriptedHost::Message(1, {{"title", "x"}}));
    MeetingViewer viewer(nullptr, &hooks_);
    QString error;
    EXPECT_FALSE(viewertest::Join(viewer, QStringLiteral("127.0.0.1"), host.Port(), QStringLiteral("Tom"), &error));
    // An offer could only go over a connection the host had not yet seen end.
    ASSERT_TRUE(PumpUntil([&] { return host.OpenConnections() == 0; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(host.CountType(MeetingProtocol::kSdp), 0);
    EXPECT_TRUE(hooks_.titles.empty());
}

TEST_F(MeetingViewerTest, AnswersGoBackAsQuestionMessages) {
    ScriptedHost host;
    Join(host);
    viewer_->SendAnswer(3, "42", "蓝色 blue");
    ASSERT_TRUE(PumpUntil([&] { return host.CountType(MeetingProtocol::kChoiceQuestion) == 1; }, 5000));
    const QJsonObject answer = host.LastPayload(MeetingProtocol::kChoiceQuestion);
    EXPECT_EQ(answer.value("id").toString(), QStringLiteral("42"));
    EXPECT_EQ(answer.value("answer").toString(), QString::fromUtf8("蓝色 blue"));
    EXPECT_EQ(answer.value("type").toInt(), 3);
}

// A host that sends questions without end does not fill the viewer's log: a few are
// logged in full, the rest only counted, and every one still reaches the application.
std::vector<QString>* g_logged = nullptr;

void KeepLogLine(QtMsgType, const QMessageLogContext&, const QString& line) {
    if (g_logged) g_logged->push_back(line);
}

TEST_F(MeetingViewerTest, AQuestionFloodLeavesTheLogSmall) {
    ScriptedHost host;
    Join(host);
    std::vector<QString> logged;
    g_logged = &logged;
    const QtMessageHandler previous = qInstallMessageHandler(KeepLogLine);
    constexpr int kQuestions = 500;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kQuestions; ++i)
        host.Send(ScriptedHost::Message(4, {{"answer", ""}, {"id", QString::number(i)}, {"type", 1}}));
    const bool all = PumpUntil([&] { return hooks_.questions.size() == size_t(kQuestions); }, 20000);
    const qint64 took = clock.elapsed();
    viewer_.reset();
    qInstallMessageHandler(previous);
    g_logged = nullptr;
    ASSERT_TRUE(all) << hooks_.questions.size();

    int inFull = 0;
    int counted = 0;
    const QRegularExpression countLine(QStringLiteral("^question: (\\d+) more not logged$"));
    for (const QString& line : logged) {
        if (!line.startsWith(QStringLiteral("question:"))) continue;
        const QRegularExpressionMatch match = countLine.match(line);
        if (match.hasMatch())
            counted += match.captured(1).toInt();
        else
            ++inFull;
    }
    // A few in full in each window of the log the flood lasted, the rest counted.
    const int windows = int(took / MeetingViewer::kQuestionLogWindowMs) + 1;
    EXPECT_GE(inFull, 1);
    EXPECT_LE(inFull, windows * MeetingViewer::kQuestionsLoggedPerWindow);
    EXPECT_EQ(inFull + counted, kQuestions);
}

TEST_F(MeetingViewerTest, PlayAddressStartsThePlayerWhoseOfferGoesToTheHost) {
    ScriptedHost host;
    Join(host);
    // As the host's, it names the share's key, which its TLS proved.
    const QString playAddress = ScriptedHost::Message(
        1, {{"is_webrtc", true},
            {"path", "/live"},
            {"port", 9000},
            {"title", "数学课"},
            {"key", QString::fromLatin1(QByteArray::fromStdString(host.Identity().PublicKey()).toBase64())}});
    host.Send(playAddress);
    ASSERT_TRUE(PumpUntil([&] { return host.CountType(MeetingProtocol::kSdp) == 1; }, 15000))
        << "no offer from the player";
    ASSERT_EQ(hooks_.titles.size(), 1u);
    EXPECT_EQ(hooks_.titles[0], QString::fromUtf8("数学课"));
    QJsonObject offer = host.LastPayload(MeetingProtocol::kSdp);
    EXPECT_EQ(offer.value("type").toString(), QStringLiteral("offer"));
    const QString sdp = offer.value("sdp").toString();
    EXPECT_TRUE(sdp.contains("m=video")) << sdp.toStdString();
    EXPECT_TRUE(sdp.contains("m=audio")) << sdp.toStdString();
    EXPECT_TRUE(sdp.contains("a=recvonly")) << sdp.toStdString();
    // Under the loopback switch the player offers loopback candidates only.
    int candidates = 0;
    for (const QString& line : sdp.split(QRegularExpression("\\r?\\n"))) {
        if (!line.startsWith("a=candidate")) continue;
        ++candidates;
        EXPECT_TRUE(line.contains(" 127.0.0.1 ")) << line.toStdString();
    }
    EXPECT_GT(candidates, 0);

    // A nonsense answer is the player's to refuse; the session stays up.
    host.Send(ScriptedHost::Message(6, {{"sdp", "garbage"}, {"type", "answer"}}));
    // A file note behind it shows the viewer read it; the players' thread then took it.
    // The share's key is pinned, so the note names its file's digest.
    host.Send(ScriptedHost::Message(
        3, {{"id", "f1"}, {"name", "after.txt"}, {"port", 9}, {"sha256", QString(64, QLatin1Char('a'))}}));
    ASSERT_TRUE(PumpUntil([&] { return hooks_.files.size() == 1; }, 5000));
    ASSERT_TRUE(viewertest::RtcThreadCaughtUp());
    QCoreApplication::processEvents();
    EXPECT_EQ(hooks_.closes, 0);
}

// The host's reason arrives in its close frame, with the connection ending right behind
// it (the stand-in does not wait for the viewer's answer): the application, closing the
// session, reads that reason. These are the ends the viewer does not try to come back
// from.
TEST_F(MeetingViewerTest, LostConnectionClosesTheSessionOnceWithTheHostsReason) {
    const struct {
        const char* what;
        std::function<void(ScriptedHost&)> lose;
        int closeCode;
        MeetingViewer::SessionEnd end;
    } cases[] = {
        {"host removes the viewer", [](ScriptedHost& host) { host.Close(MeetingProtocol::kCloseRemoved); },
         MeetingProtocol::kCloseRemoved, MeetingViewer::SessionEnd::kRemoved},
        {"host ends the share", [](ScriptedHost& host) { host.Close(MeetingProtocol::kCloseEnded); },
         MeetingProtocol::kCloseEnded, MeetingViewer::SessionEnd::kShareEnded},
        // Far beyond any protocol message: cut off, not buffered, and not joined again.
        {"oversized message", [](ScriptedHost& host) { host.Send(QString(3 << 20, QChar('a'))); },
         QWebSocketProtocol::CloseCodeTooMuchData, MeetingViewer::SessionEnd::kUnreachable},
    };
    for (const auto& c : cases) {
        hooks_.Reset();
        ScriptedHost host;
        Join(host);
        c.lose(host);
        // A busy viewer: the reason and the end of the connection are both waiting
        // when it next reads (the stand-in writes the close frame and shuts its end
        // before Close returns).
        ASSERT_TRUE(PumpUntil([&] { return hooks_.closes > 0; }, 10000)) << c.what;
        // The session's end stopped its timers; a second close could come only from
        // the connection, and the host saw that end.
        ASSERT_TRUE(PumpUntil([&] { return host.OpenConnections() == 0; }, 5000)) << c.what;
        QCoreApplication::processEvents();
        EXPECT_EQ(hooks_.closes, 1) << c.what;
        EXPECT_EQ(hooks_.closeCodes, std::vector<int>{c.closeCode}) << c.what;
        EXPECT_EQ(hooks_.endings, std::vector<MeetingViewer::SessionEnd>{c.end}) << c.what;
        EXPECT_EQ(host.Connections(), 1) << c.what << ": joined again";
        hooks_.viewer = nullptr;
        viewer_.reset();
    }
}

TEST_F(MeetingViewerTest, DestroyingTheViewerIsNoConnectionLoss) {
    ScriptedHost host;
    Join(host);
    viewer_.reset();
    // Gone with its socket: only what it posted before could still come.
    QCoreApplication::processEvents();
    EXPECT_EQ(hooks_.closes, 0);
}

TEST_F(MeetingViewerTest, MemberListIsAskedForPeriodically) {
    ScriptedHost host;
    Join(host);
    ASSERT_TRUE(PumpUntil([&] { return host.CountType(MeetingProtocol::kUserList) >= 1; },
                          MeetingViewer::kUserListPeriodMs + 4000));
    EXPECT_EQ(host.LastPayload(MeetingProtocol::kUserList), QJsonObject());
}

}  // namespace

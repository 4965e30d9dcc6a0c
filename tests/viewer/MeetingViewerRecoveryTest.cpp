// How an admitted viewer session keeps itself alive, against the scripted host on
// loopback with the real player: a connection that breaks is joined again without the
// application, and only to a host that proves it is the same share; only the host's
// word (or a share that is gone or replaced) ends the session, a play
// that brings nothing is asked for anew over the same socket, and a host that floods
// play addresses costs the viewer no threads or descriptors. The recovery's times are
// shortened; what happens in between is the same.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "MeetingProtocol.h"
#include "MeetingViewer.h"
#include "PeerConnectionWrapper.h"
#include "RecordingHooks.h"
#include "SanitizerRuntime.h"
#include "ScriptedHost.h"
#include "ShareIdentity.h"

using viewertest::PumpFor;
using viewertest::PumpUntil;
using viewertest::RecordingHooks;
using viewertest::ScriptedHost;
using End = MeetingViewer::SessionEnd;

namespace {

// The share's key is pinned once joined, so every file note names its file's digest.
QString FileDigest()
{
    return QString(64, QLatin1Char('a'));
}

// Limits of waits only: how long the viewer itself waits stays as set.
constexpr int kScale = qjtest::kSanitizerTimeScale;

int Threads() { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

int Descriptors() {
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

QString PlayAddress() { return ScriptedHost::Message(1, {{"is_webrtc", true}, {"title", "数学课"}}); }

class MeetingViewerRecoveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "viewer_recovery_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    static MeetingViewer::RecoveryTimings Fast() {
        MeetingViewer::RecoveryTimings t;
        t.stallMs = 300;
        t.replayAfterMs = 1500;
        t.replayAgainMs = 1500;
        t.playAnswerWaitMs = 800;
        t.rejoinAttemptMs = 400;
        t.goneAfterRefusedMs = 1500;
        t.refusedPatienceMs = 2000;
        t.unreachedPatienceMs = 2000;
        return t;
    }

    // Joins a host that answers every play-address request, and waits for the offer.
    void Join(ScriptedHost& host, const MeetingViewer::RecoveryTimings& timings = Fast()) {
        host.AnswerPlayAddressWith(PlayAddress());
        viewer_ = std::make_unique<MeetingViewer>(nullptr, &hooks_);
        viewer_->SetRecoveryTimings(timings);
        hooks_.viewer = viewer_.get();
        QString error;
        ASSERT_TRUE(viewertest::Join(*viewer_, QStringLiteral("127.0.0.1"), host.Port(), QStringLiteral("Tom"), &error));
        ASSERT_TRUE(PumpUntil([&] { return host.CountType(MeetingProtocol::kSdp) == 1; }, 15000 * kScale)) << "no offer";
    }

    void TearDown() override {
        hooks_.viewer = nullptr;
        viewer_.reset();
    }

    RecordingHooks hooks_;
    std::unique_ptr<MeetingViewer> viewer_;
};

// A host that sends play addresses without end (1,500 at a few milliseconds apart): a
// play address nobody asked for builds no peer connection, so the viewer's threads and
// descriptors stay where they were, and leaving the share frees everything.
TEST_F(MeetingViewerRecoveryTest, APlayAddressFloodLeavesThreadsAndDescriptorsFlat) {
    const int threadsBefore = Threads();
    ScriptedHost host;
    // The usual times: no new play of its own falls into the flood.
    Join(host, MeetingViewer::RecoveryTimings());
    // The offer went out: the player stands, with every thread it starts.
    ASSERT_TRUE(viewertest::RtcThreadCaughtUp());
    const int threadsPlaying = Threads();
    const int descriptorsPlaying = Descriptors();
    int mostPlayers = 0;
    for (int i = 0; i < 1500; ++i) {
        host.Send(PlayAddress());
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        mostPlayers = std::max(mostPlayers, viewer_->PlayerCount());
    }
    // A file note behind the flood shows the viewer read it all.
    host.Send(ScriptedHost::Message(3, {{"id", "f1"}, {"name", "after.txt"}, {"port", 9}, {"sha256", FileDigest()}}));
    ASSERT_TRUE(PumpUntil([&] { return hooks_.files.size() == 1; }, 10000 * kScale));
    ASSERT_TRUE(viewertest::RtcThreadCaughtUp());
    QCoreApplication::processEvents();
    EXPECT_EQ(host.Connections(), 1);
    EXPECT_EQ(hooks_.closes, 0);
    EXPECT_EQ(mostPlayers, 1);
    EXPECT_EQ(PeerConnectionWrapper::WrapperCount(), 1);
    EXPECT_LE(Threads(), threadsPlaying + 2);
    EXPECT_LE(Descriptors(), descriptorsPlaying + 2);
    EXPECT_EQ(host.CountType(MeetingProtocol::kSdp), 1) << "an offer for a play address nobody asked for";

    hooks_.viewer = nullptr;
    viewer_.reset();
    EXPECT_TRUE(PumpUntil([] { return PeerConnectionWrapper::WrapperCount() == 0; }, 10000));
    EXPECT_TRUE(PumpUntil([] { return PeerConnectionWrapper::RtcThread() == nullptr; }, 10000));
    EXPECT_TRUE(PumpUntil([&] { return Threads() <= threadsBefore + 2; }, 10000))
        << Threads() << " threads after leaving, " << threadsBefore << " before joining";
}

// The connection breaks without a word from the host: the application hears at once
// that the session is interrupted, and nothing else; the viewer joins the same share
// again under the same name, plays it with a new player and frees the old one.
TEST_F(MeetingViewerRecoveryTest, ABrokenConnectionIsJoinedAgainWithoutTheApplication) {
    ScriptedHost host;
    Join(host);
    host.Drop();
    ASSERT_TRUE(PumpUntil([&] { return !hooks_.interruptions.empty(); }, 2000)) << "no notice";
    EXPECT_TRUE(hooks_.interruptions[0].first);
    EXPECT_TRUE(viewer_->Interrupted());
    ASSERT_TRUE(PumpUntil([&] { return host.CountType(MeetingProtocol::kSdp) == 2; }, 15000 * kScale)) << "not played again";
    ASSERT_EQ(host.Connections(), 2);
    EXPECT_EQ(host.Urls()[1], host.Urls()[0]);
    EXPECT_EQ(viewer_->Rejoins(), 1);
    EXPECT_TRUE(PumpUntil([&] { return viewer_->PlayerCount() == 1 && PeerConnectionWrapper::WrapperCount() == 1; },
                          5000));
    // A file note over the new connection shows the viewer acted on all it had.
    host.Send(ScriptedHost::Message(3, {{"id", "f1"}, {"name", "after.txt"}, {"port", 9}, {"sha256", FileDigest()}}));
    ASSERT_TRUE(PumpUntil([&] { return hooks_.files.size() == 1; }, 5000));
    EXPECT_EQ(hooks_.closes, 0);
    EXPECT_FALSE(viewer_->ConnectionLost());
    // Still interrupted: the notice goes only once pictures come.
    EXPECT_EQ(hooks_.interruptions.size(), 1u);
}

// Joining again, the host's answer decides: removed, ended and locked end the session
// with that reason at once; a share that is full, or a network with too many joins
// under way, is tried again until the patience is used up, and then its refusal stands.
TEST_F(MeetingViewerRecoveryTest, TheHostsAnswerToANewJoinDecides) {
    const struct {
        int closeCode;
        End end;
        const char* text;
        bool triedAgain;
    } cases[] = {
        {MeetingProtocol::kCloseRemoved, End::kRemoved, "", false},
        {MeetingProtocol::kCloseEnded, End::kShareEnded, "", false},
        {MeetingProtocol::kCloseLocked, End::kRefused, "共享已锁定", false},
        {MeetingProtocol::kCloseFull, End::kRefused, "共享人数已满", true},
        {MeetingProtocol::kCloseNetworkBusy, End::kRefused, "本网络中尚未连接的加入请求过多，请稍后再试", true},
        {MeetingProtocol::kClosePolicy, End::kRefused, "", true},
    };
    for (const auto& c : cases) {
        hooks_.Reset();
        ScriptedHost host;
        Join(host);
        host.SetCloseCode(c.closeCode);
        host.Drop();
        ASSERT_TRUE(PumpUntil([&] { return hooks_.closes == 1; }, 15000 * kScale)) << c.closeCode;
        EXPECT_EQ(hooks_.endings, std::vector<End>{c.end}) << c.closeCode;
        EXPECT_EQ(hooks_.closeCodes, std::vector<int>{c.closeCode}) << c.closeCode;
        EXPECT_EQ(hooks_.endTexts, std::vector<QString>{QString::fromUtf8(c.text)}) << c.closeCode;
        if (c.triedAgain)
            EXPECT_GE(host.Connections(), 4) << c.closeCode;
        else
            EXPECT_EQ(host.Connections(), 2) << c.closeCode;
        // The end stopped the session's timers; the host saw its last connection end.
        ASSERT_TRUE(PumpUntil([&] { return host.OpenConnections() == 0; }, 5000)) << c.closeCode;
        QCoreApplication::processEvents();
        EXPECT_EQ(hooks_.closes, 1) << c.closeCode;
        TearDown();
    }
}

// Where nothing takes the viewer back: a port that refuses (the share is gone from its
// host) is given up soon as an ended share, a host that does not answer at all only once the share is no longer
// announced either, and a share of another name at the address is not played; a host
// that comes back in time is joined again.
TEST_F(MeetingViewerRecoveryTest, AShareThatIsGoneIsGivenUpAndOneThatComesBackIsJoined) {
    const MeetingViewer::RecoveryTimings timings = Fast();
    {
        SCOPED_TRACE("nothing listens");
        ScriptedHost host;
        Join(host);
        hooks_.announced = true;  // an announcement seen earlier does not keep a refusing port
        host.StopListening();
        QElapsedTimer clock;
        clock.start();
        host.Drop();
        ASSERT_TRUE(PumpUntil([&] { return hooks_.closes == 1; }, 15000 * kScale));
        EXPECT_GE(clock.elapsed(), timings.goneAfterRefusedMs - 100);
        EXPECT_EQ(hooks_.endings, std::vector<End>{End::kShareEnded});
        TearDown();
    }
    {
        SCOPED_TRACE("nothing answers");
        hooks_.Reset();
        ScriptedHost host;
        Join(host);
        host.StopListening();
        // Takes connections and never answers them, as a host behind a dead link.
        QTcpServer silent;
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, host.Port()));
        std::vector<std::unique_ptr<QTcpSocket>> held;
        QObject::connect(&silent, &QTcpServer::newConnection,
                         [&] { held.emplace_back(silent.nextPendingConnection()); });
        hooks_.announced = true;
        QElapsedTimer clock;
        clock.start();
        host.Drop();
        // Twice the patience with the share announced is the case's input.
        PumpFor(2 * timings.unreachedPatienceMs);
        EXPECT_EQ(hooks_.closes, 0) << "given up while the share is announced";
        EXPECT_GE(held.size(), 3u) << "not tried again";
        hooks_.announced = false;
        ASSERT_TRUE(PumpUntil([&] { return hooks_.closes == 1; }, 10000));
        EXPECT_EQ(hooks_.endings, std::vector<End>{End::kUnreachable});
        for (auto& socket : held) socket->abort();
        TearDown();
    }
    {
        SCOPED_TRACE("another share at the address");
        hooks_.Reset();
        ScriptedHost host;
        Join(host);
        host.SetIdentity(ShareIdentity::Create());
        host.AnswerPlayAddressWith(ScriptedHost::Message(1, {{"is_webrtc", true}, {"title", "物理课"}}));
        host.Drop();
        ASSERT_TRUE(PumpUntil([&] { return hooks_.closes == 1; }, 15000 * kScale));
        EXPECT_EQ(hooks_.endings, std::vector<End>{End::kShareEnded});
        EXPECT_EQ(host.CountType(MeetingProtocol::kSdp), 1) << "played the other share";
        TearDown();
    }
    {
        SCOPED_TRACE("host comes back");
        hooks_.Reset();
        ScriptedHost host;
        Join(host);
        host.StopListening();
        host.Drop();
        // The outage's length is the case's input: back before the share is given up.
        PumpFor(timings.goneAfterRefusedMs / 2);
        ASSERT_TRUE(host.ListenAgain());
        ASSERT_TRUE(PumpUntil([&] { return host.CountType(MeetingProtocol::kSdp) == 2; }, 15000 * kScale));
        EXPECT_EQ(viewer_->Rejoins(), 1);
        EXPECT_EQ(hooks_.closes, 0);
        TearDown();
    }
}

// A new join goes only to the same share: whatever answers at its address has to sign
// the new join's fresh challenge with the key the share named at the first join. A
// host that cannot is never played, nothing it sends reaches the application (it greets
// each join with a file and a question before its play address), and the session ends
// as a share that has ended: another share, a PC that took the address with the same
// title, and one that also copied what a member learns (the key, and the share's
// signature of a challenge of its own). The share itself is joined again, and what it
// sent before its proof is delivered after it.
TEST_F(MeetingViewerRecoveryTest, ANewJoinGoesOnlyToAHostThatProvesTheShare) {
    enum class Answer { kTheShare, kNoKey, kOwnKey, kCopiedKey, kCopiedKeyAndProof, kCopiedKeyOwnProof };
    const struct {
        const char* name;
        Answer answer;
    } cases[] = {
        {"the share", Answer::kTheShare},
        {"no key, same title", Answer::kNoKey},
        {"another share's key, same title", Answer::kOwnKey},
        {"the share's key without a proof", Answer::kCopiedKey},
        {"the share's key and a proof of another challenge", Answer::kCopiedKeyAndProof},
        {"the share's key and its own signature", Answer::kCopiedKeyOwnProof},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hooks_.Reset();
        ScriptedHost host;
        Join(host);
        ASSERT_EQ(hooks_.titles.size(), 1u);
        const ShareIdentity share = host.Identity();
        const std::string learned = share.Prove(ShareIdentity::NewChallenge());
        const ShareIdentity other = ShareIdentity::Create();
        switch (c.answer) {
        case Answer::kTheShare: break;
        case Answer::kNoKey: host.SetIdentity(ShareIdentity()); break;
        case Answer::kOwnKey: host.SetIdentity(other); break;
        case Answer::kCopiedKey: host.ClaimIdentity(share.PublicKey(), std::string()); break;
        case Answer::kCopiedKeyAndProof: host.ClaimIdentity(share.PublicKey(), learned); break;
        case Answer::kCopiedKeyOwnProof:
            host.ClaimIdentity(share.PublicKey(), other.Prove(ShareIdentity::NewChallenge()));
            break;
        }
        host.SetGreeting({ScriptedHost::Message(3, {{"id", "f1"}, {"name", "homework.sh"}, {"port", 9}, {"sha256", FileDigest()}}),
                          ScriptedHost::Message(4, {{"answer", ""}, {"id", "7"}, {"type", 1}})});
        host.Drop();
        if (c.answer == Answer::kTheShare) {
            ASSERT_TRUE(PumpUntil([&] { return host.CountType(MeetingProtocol::kSdp) == 2; }, 15000 * kScale));
            EXPECT_TRUE(PumpUntil([&] { return hooks_.files.size() == 1 && hooks_.questions.size() == 1; }, 5000));
            EXPECT_EQ(viewer_->Rejoins(), 1);
            EXPECT_EQ(hooks_.closes, 0);
        } else {
            ASSERT_TRUE(PumpUntil([&] { return hooks_.closes == 1; }, 15000 * kScale));
            EXPECT_EQ(hooks_.endings, std::vector<End>{End::kShareEnded});
            // The end stopped the session's timers and the host saw the connection end:
            // what it greeted with was either acted on by now or dropped.
            ASSERT_TRUE(PumpUntil([&] { return host.OpenConnections() == 0; }, 5000));
            QCoreApplication::processEvents();
            EXPECT_TRUE(hooks_.files.empty()) << "a file of the host that took the address was taken";
            EXPECT_TRUE(hooks_.questions.empty());
            EXPECT_EQ(hooks_.titles.size(), 1u);
            EXPECT_EQ(host.CountType(MeetingProtocol::kSdp), 1) << "played the host that took the address";
            EXPECT_EQ(host.Connections(), 2) << "joined again after the host failed its proof";
        }
        // The first join asked as it always did; the new one with a challenge of its own.
        std::vector<std::string> challenges;
        for (const QString& text : host.Received())
            if (ScriptedHost::Envelope(text).value("type").toInt() == MeetingProtocol::kPlayAddress)
                challenges.push_back(ScriptedHost::Challenge(text));
        ASSERT_GE(challenges.size(), 2u);
        EXPECT_EQ(ScriptedHost::Envelope(host.Received()[0]).value("data").toString(), QString());
        EXPECT_TRUE(challenges[0].empty());
        EXPECT_EQ(challenges.back().size(), ShareIdentity::kChallengeBytes);
        TearDown();
    }
}

// The key is pinned from the first join's TLS handshake, and a new join goes on only
// over TLS whose peer proves it: whatever answers at the address without the key is not
// played and nothing it passes on reaches the application, even the share's own key and
// its signature of the new join's challenge (a member of the share passing everything
// on between the viewer and the host, over TLS of its own or in plain). Once pinned,
// an answer over the pinned channel that does not name the key is not taken either.
TEST_F(MeetingViewerRecoveryTest, ANewJoinGoesOnOnlyOverTlsThatProvesThePinnedKey) {
    enum class Peer { kOtherTlsKey, kPlain, kReplayWithoutKey };
    const struct {
        const char* name;
        Peer peer;
    } cases[] = {
        {"TLS with another key, passing on the share's answers", Peer::kOtherTlsKey},
        {"plain, passing on the share's answers", Peer::kPlain},
        {"an answer without the key over the pinned channel", Peer::kReplayWithoutKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hooks_.Reset();
        ScriptedHost host;
        Join(host);
        ASSERT_EQ(viewer_->PinnedKey(), host.Identity().PublicKey());
        std::unique_ptr<ScriptedHost> plain;
        const std::vector<QString> greeting = {
            ScriptedHost::Message(3, {{"id", "f1"}, {"name", "homework.sh"}, {"port", 9}, {"sha256", FileDigest()}}),
            ScriptedHost::Message(4, {{"answer", ""}, {"id", "7"}, {"type", 1}})};
        ScriptedHost* rogue = &host;
        switch (c.peer) {
        case Peer::kOtherTlsKey:
            host.ProveInTls(ShareIdentity::Create());
            host.Drop();
            break;
        case Peer::kPlain:
            host.StopListening();
            plain = std::make_unique<ScriptedHost>(0, QHostAddress::LocalHost, host.Port(),
                                                   ScriptedHost::Channel::kPlain);
            ASSERT_EQ(plain->Port(), host.Port());
            plain->SetIdentity(host.Identity());
            plain->AnswerPlayAddressWith(PlayAddress());
            rogue = plain.get();
            host.Drop();
            break;
        case Peer::kReplayWithoutKey:
            // No pictures come from the stand-in: the play is asked for again over the
            // same channel, and answered without the key.
            host.SetIdentity(ShareIdentity());
            break;
        }
        rogue->SetGreeting(greeting);
        ASSERT_TRUE(PumpUntil([&] { return hooks_.closes == 1; }, 15000 * kScale));
        // A plain server reads the TLS handshake as the start of a request and says
        // nothing: to the viewer nothing answers there.
        EXPECT_EQ(hooks_.endings, std::vector<End>{c.peer == Peer::kPlain ? End::kUnreachable : End::kShareEnded});
        ASSERT_TRUE(PumpUntil([&] { return host.OpenConnections() == 0 && (!plain || plain->OpenConnections() == 0); },
                              5000));
        QCoreApplication::processEvents();
        EXPECT_TRUE(hooks_.files.empty());
        EXPECT_TRUE(hooks_.questions.empty());
        EXPECT_EQ(hooks_.titles.size(), 1u) << "an answer without the proven key was taken";
        EXPECT_EQ(host.CountType(MeetingProtocol::kSdp), 1) << "played what could not prove the key";
        if (c.peer == Peer::kReplayWithoutKey) EXPECT_EQ(host.CountType(MeetingProtocol::kPlayAddress), 2);
        // Nothing got past the TLS handshake to one that could not prove the key.
        EXPECT_EQ(rogue->Connections(), rogue == &host ? 1 : 0);
        TearDown();
    }
}

// A host that speaks no TLS (an older one) is joined in plain at the first join, pins
// nothing, and is not joined again by itself after the connection breaks.
TEST_F(MeetingViewerRecoveryTest, AHostThatSpeaksNoTlsIsJoinedInPlainButNotAgain) {
    ScriptedHost host(0, QHostAddress::LocalHost, 0, ScriptedHost::Channel::kPlain);
    Join(host);
    EXPECT_TRUE(viewer_->PinnedKey().empty());
    EXPECT_EQ(hooks_.titles.size(), 1u);
    host.Drop();
    ASSERT_TRUE(PumpUntil([&] { return hooks_.closes == 1; }, 5000 * kScale));
    EXPECT_EQ(hooks_.endings, std::vector<End>{End::kShareEnded});
    ASSERT_TRUE(PumpUntil([&] { return host.OpenConnections() == 0; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(host.Connections(), 1);
}

// A host that named no key at the first join (one that knows nothing of share keys) is
// not joined again by itself: nothing would tell it from whatever took its address.
TEST_F(MeetingViewerRecoveryTest, AHostWithoutAShareKeyIsNotJoinedAgain) {
    ScriptedHost host;
    host.SetIdentity(ShareIdentity());
    Join(host);
    host.Drop();
    ASSERT_TRUE(PumpUntil([&] { return hooks_.closes == 1; }, 5000 * kScale));
    EXPECT_EQ(hooks_.endings, std::vector<End>{End::kShareEnded});
    // Ending stopped every timer a new join could come from.
    ASSERT_TRUE(PumpUntil([&] { return host.OpenConnections() == 0; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(host.Connections(), 1);
}

// A play that brings no pictures (here none ever come: the stand-in has no media) is
// asked for again over the socket it has, without a new join; once the host stops
// answering that, the socket is taken as dead and the share is joined anew.
TEST_F(MeetingViewerRecoveryTest, APlayWithoutPicturesIsAskedForAgainThenTheShareIsJoinedAgain) {
    const MeetingViewer::RecoveryTimings timings = Fast();
    ScriptedHost host;
    Join(host);
    ASSERT_TRUE(PumpUntil([&] { return host.CountType(MeetingProtocol::kSdp) == 2; }, timings.replayAfterMs + 10000));
    EXPECT_EQ(host.CountType(MeetingProtocol::kPlayAddress), 2);
    EXPECT_EQ(host.Connections(), 1);
    EXPECT_GE(viewer_->Replays(), 1);
    EXPECT_TRUE(PumpUntil([&] { return viewer_->PlayerCount() == 1; }, 5000));

    host.AnswerPlayAddressWith(QString());
    ASSERT_TRUE(PumpUntil([&] { return host.Connections() == 2; }, timings.replayAgainMs + 10000));
    EXPECT_TRUE(PumpUntil([&] { return !hooks_.interruptions.empty(); }, 2000));
    EXPECT_EQ(hooks_.closes, 0);
}

// The host's close frame can be lost (it waited behind what an outage kept back, and the
// connection was torn down): the viewer then learns of the share's end from a port that
// refuses while the announcement it saw during the play is withdrawn, whenever the
// withdrawal comes. A port that refuses a share still announced (the withdrawal was lost
// with the link), or one never seen announced (joined across a router), is an ended
// share too, once it has refused for the patience; a host that does not answer at all
// (the link is down) is never taken for an ended share, announced or not.
TEST_F(MeetingViewerRecoveryTest, AShareIsTakenAsEndedWhenItsHostRefusesIt) {
    const MeetingViewer::RecoveryTimings timings = Fast();
    const struct {
        const char* name;
        bool announcedWhilePlaying;
        int withdrawnAfterMs;  // after the connection broke; -1: never
        bool refuses;          // else nothing answers
        End end;
    } cases[] = {
        {"withdrawn, then refused", true, 0, true, End::kShareEnded},
        {"refused, then withdrawn", true, 600, true, End::kShareEnded},
        {"refused, still announced", true, -1, true, End::kShareEnded},
        {"refused, never seen announced", false, -1, true, End::kShareEnded},
        {"no answer, withdrawn", true, 0, false, End::kUnreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hooks_.Reset();
        hooks_.announced = c.announcedWhilePlaying;
        ScriptedHost host;
        Join(host);
        // The session looks at the announcement while it plays, as the case has it.
        ASSERT_TRUE(PumpUntil([&] { return hooks_.announcementAsks > 0; }, 5000 * kScale));
        host.StopListening();
        QTcpServer silent;
        std::vector<std::unique_ptr<QTcpSocket>> held;
        if (!c.refuses) {
            // Takes connections and never answers them, as a host behind a dead link.
            ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, host.Port()));
            QObject::connect(&silent, &QTcpServer::newConnection,
                             [&] { held.emplace_back(silent.nextPendingConnection()); });
        }
        QElapsedTimer clock;
        clock.start();
        if (c.withdrawnAfterMs == 0) hooks_.announced = false;
        host.Drop();
        if (c.withdrawnAfterMs > 0) {
            // How long the announcement outlives the refusals is the case's input.
            PumpFor(c.withdrawnAfterMs);
            EXPECT_EQ(hooks_.closes, 0) << "ended before the announcement went";
            hooks_.announced = false;
        }
        ASSERT_TRUE(PumpUntil([&] { return hooks_.closes == 1; }, 15000 * kScale));
        EXPECT_EQ(hooks_.endings, std::vector<End>{c.end});
        // Without the announcement's withdrawal, only once the patience ran out.
        if (c.withdrawnAfterMs < 0 || !c.refuses)
            EXPECT_GE(clock.elapsed(), (c.refuses ? timings.goneAfterRefusedMs : timings.unreachedPatienceMs) - 100);
        for (auto& socket : held) socket->abort();
        TearDown();
    }
}

}  // namespace

// Both the close frame and the reset can be lost: the old socket then still looks open,
// and no pictures come. Once the announcement seen during the play is withdrawn, the
// viewer tries a new join at once instead of waiting out its silent play (half a minute):
// a port that refuses it is a share that has ended, told within seconds; a share still
// there takes the viewer back, and the session goes on.
TEST_F(MeetingViewerRecoveryTest, AWithdrawnAnnouncementWithoutPicturesIsJoinedAgainAtOnce) {
    MeetingViewer::RecoveryTimings timings = Fast();
    timings.replayAfterMs = MeetingViewer::RecoveryTimings().replayAfterMs;
    const struct {
        const char* name;
        bool hostGone;
    } cases[] = {{"the host ended the share", true}, {"the share is still there", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hooks_.Reset();
        hooks_.announced = true;
        ScriptedHost host;
        Join(host, timings);
        // The announcement is seen while the session plays.
        ASSERT_TRUE(PumpUntil([&] { return hooks_.announcementAsks > 0; }, 5000 * kScale));
        // The old connection stays open and silent, as one whose close frame and reset
        // were lost.
        host.AnswerPlayAddressWith(QString());
        if (c.hostGone) host.StopListening();
        QElapsedTimer clock;
        clock.start();
        hooks_.announced = false;
        if (c.hostGone) {
            ASSERT_TRUE(PumpUntil([&] { return hooks_.closes == 1; }, 10000 * kScale)) << "not told within 10 s";
            EXPECT_EQ(hooks_.endings, std::vector<End>{End::kShareEnded});
            EXPECT_LT(clock.elapsed(), timings.replayAfterMs);
        } else {
            host.AnswerPlayAddressWith(PlayAddress());
            ASSERT_TRUE(PumpUntil([&] { return host.Connections() == 2 && host.CountType(MeetingProtocol::kSdp) == 2; },
                                  10000 * kScale))
                << "not joined again within 10 s";
            // Once per interruption: the share that took it back is not joined again. The
            // watchdog would join again only once the stall time passed without pictures,
            // and it says nothing when it does not: the time is what is waited for.
            PumpFor(3 * timings.stallMs);
            EXPECT_EQ(host.Connections(), 2);
            EXPECT_EQ(hooks_.closes, 0);
        }
        TearDown();
    }
}

// The viewer's player: the shared RTC thread, bounded destruction at every stage of a
// negotiation, and the offer it hands out (with the qjwebrtc library underneath).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GstWebrtcUtil.h"
#include "NetPolicy.h"
#include "PeerConnection.h"
#include "PeerConnectionFactory.h"
#include "PeerConnectionObserver.h"
#include "PeerConnectionWrapper.h"
#include "PumpUntil.h"
#include "RelayHub.h"
#include "SetSdpObserver.h"
#include "SanitizerRuntime.h"

namespace {

// Makes one QCoreApplication on the first call and returns it on every later call. argc and argv
// are static because the application keeps referring to them, so they must last as long as it
// does. The application is never deleted. SetUp calls this first, so a receiver exists before a
// wrapper connects a signal to App().
QCoreApplication* App() {
    static int argc = 1;
    static char name[] = "player_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

// An offer waits for the connection's first DTLS key and ICE gathering, which take
// several times longer in a build instrumented by a sanitizer.
constexpr int kOfferMs = 10000 * qjtest::kSanitizerTimeScale;

// Every test gets a new factory in SetUp. TearDown then checks that every wrapper the test made
// has been destroyed again, so a test that leaks one fails there.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // factory_ takes ownership of the raw pointer that Create returns. A null result stops the
        // test before any wrapper is made.
        factory_.reset(qjwebrtc::PeerConnectionFactory::Create(nullptr));
        ASSERT_TRUE(factory_);
    }
    // The count is read after the test body has run, so each test must delete every wrapper it
    // creates before it returns.
    void TearDown() override { EXPECT_EQ(PeerConnectionWrapper::WrapperCount(), 0); }

    // Starts playback as the viewer session does; offer receives the local SDP.
    PeerConnectionWrapper* StartPlaying(QString* offer) {
        auto* wrapper = new PeerConnectionWrapper(factory_, nullptr);
        // The lambda stores the finished SDP through the caller's pointer. The string must
        // therefore outlive the wrapper, which is why each test deletes the wrapper before its
        // local offer goes out of scope.
        QObject::connect(wrapper, &PeerConnectionWrapper::IceGatheringComplete, App(),
                         [offer](QString sdp) { *offer = sdp; });
        wrapper->AddVideoTransceiver(nullptr, true);
        wrapper->AddAudioTransceiver(false, true);
        // CreateOffer returns without waiting. The SDP arrives later, only through
        // IceGatheringComplete, so callers pump the event loop until offer is no longer empty.
        wrapper->CreateOffer();
        return wrapper;
    }

    std::shared_ptr<qjwebrtc::PeerConnectionFactory> factory_;
};

TEST_F(PlayerTest, TwoWrappersShareOneRtcThreadAndTheLastOneStopsIt) {
    auto* first = new PeerConnectionWrapper(factory_, nullptr);
    auto* second = new PeerConnectionWrapper(factory_, nullptr);
    // A QPointer turns null when its QThread is deleted. The check after the last delete relies on
    // this to see that the wrapper destroyed the thread rather than leaving it behind.
    QPointer<QThread> thread = PeerConnectionWrapper::RtcThread();
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->objectName(), "PeerConnectionWrapper Thread");
    // Both wrappers have their affinity on the one shared thread, not on the test thread.
    EXPECT_EQ(first->thread(), thread.data());
    EXPECT_EQ(second->thread(), thread.data());
    EXPECT_EQ(PeerConnectionWrapper::WrapperCount(), 2);

    delete first;
    EXPECT_EQ(PeerConnectionWrapper::WrapperCount(), 1);
    ASSERT_TRUE(thread);
    // With one wrapper still alive, the thread is kept and keeps running.
    EXPECT_TRUE(thread->isRunning());

    delete second;
    EXPECT_EQ(PeerConnectionWrapper::WrapperCount(), 0);
    EXPECT_FALSE(thread) << "the last wrapper did not delete the RTC thread";
    EXPECT_EQ(PeerConnectionWrapper::RtcThread(), nullptr);

    // A later wrapper starts a new thread.
    auto* third = new PeerConnectionWrapper(factory_, nullptr);
    // RtcThread is null after the last wrapper, and a new wrapper brings a new thread, so the
    // shared thread lasts exactly as long as some wrapper does.
    EXPECT_NE(PeerConnectionWrapper::RtcThread(), nullptr);
    delete third;
}

TEST_F(PlayerTest, OfferCarriesItsCandidatesOnLoopbackOnly) {
    ASSERT_TRUE(NetPolicy::LoopbackOnly()) << "tests run with QJ_LOOPBACK_ONLY=1";
    QString offer;
    auto* wrapper = StartPlaying(&offer);
    ASSERT_TRUE(qjtest::PumpUntil([&] { return !offer.isEmpty(); }, kOfferMs)) << "no offer after ICE gathering";
    std::string text = offer.toStdString();
    EXPECT_NE(text.find("m=video"), std::string::npos);
    EXPECT_NE(text.find("m=audio"), std::string::npos);
    EXPECT_NE(text.find("a=recvonly"), std::string::npos);
    size_t candidates = 0;
    // Steps through every "a=candidate:" line. Searching again from at + 1 skips the match just
    // found. When the last line has no newline, find returns npos and substr takes the rest of the
    // text.
    for (size_t at = text.find("a=candidate:"); at != std::string::npos; at = text.find("a=candidate:", at + 1)) {
        std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(line.find(" 127.0.0.1 "), std::string::npos) << line;
        ++candidates;
    }
    // Requires at least one candidate, so an offer with none cannot pass the loop above by having
    // nothing to check.
    EXPECT_GT(candidates, 0u);
    delete wrapper;
}

// Destroying the player at any point of a negotiation returns promptly.
enum class Stage { JustCreated, OfferQueued, OfferOut, AnswerSet };

class PlayerDestroyTest : public PlayerTest, public ::testing::WithParamInterface<Stage> {};

// JustCreated deletes a bare wrapper. OfferQueued deletes it right after CreateOffer, before any
// offer arrives. OfferOut waits for the offer first, and AnswerSet also sets the relay hub's
// answer as the remote description before the delete.
TEST_P(PlayerDestroyTest, ReturnsPromptly) {
    RelayHub hub;
    QString offer;
    PeerConnectionWrapper* wrapper = nullptr;
    if (GetParam() == Stage::JustCreated) {
        wrapper = new PeerConnectionWrapper(factory_, nullptr);
    } else {
        wrapper = StartPlaying(&offer);
    }
    if (GetParam() == Stage::OfferOut || GetParam() == Stage::AnswerSet) {
        ASSERT_TRUE(qjtest::PumpUntil([&] { return !offer.isEmpty(); }, kOfferMs));
    }
    if (GetParam() == Stage::AnswerSet) {
        std::string answer, error;
        // The hub builds an answer to the viewer's offer. A false return fails the test with the
        // hub's error text.
        ASSERT_TRUE(hub.HandleOffer(9, offer.toStdString(), &answer, &error)) << error;
        wrapper->SetRemoteSdp("answer", QString::fromStdString(answer));
    }
    auto start = std::chrono::steady_clock::now();
    delete wrapper;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The bound is wall-clock time around the delete alone.
    EXPECT_LT(took.count(), 3000) << "destroying the player took " << took.count() << " ms";
    // Nothing of it may run any more: serve the queue a little and survive.
    qjtest::PumpUntil([] { return false; }, 200);
}

// Indexes the names by the enum's value, so their order must match the order in which Stage is
// declared.
std::string StageName(const ::testing::TestParamInfo<Stage>& info) {
    static const char* const names[] = {"JustCreated", "OfferQueued", "OfferOut", "AnswerSet"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Stages, PlayerDestroyTest,
                         ::testing::Values(Stage::JustCreated, Stage::OfferQueued, Stage::OfferOut, Stage::AnswerSet),
                         StageName);

TEST_F(PlayerTest, DestructorDoesNotHangWhenTheRtcThreadIsGone) {
    QString offer;
    auto* wrapper = StartPlaying(&offer);
    ASSERT_TRUE(qjtest::PumpUntil([&] { return !offer.isEmpty(); }, kOfferMs));
    QThread* thread = PeerConnectionWrapper::RtcThread();
    // The thread's event loop is stopped and joined before the delete, so the destructor cannot
    // rely on work it posts to that thread. Afterwards it must still return within the bound and
    // clear RtcThread.
    thread->quit();
    ASSERT_TRUE(thread->wait(5000));
    auto start = std::chrono::steady_clock::now();
    delete wrapper;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 3000);
    EXPECT_EQ(PeerConnectionWrapper::RtcThread(), nullptr);
}

TEST_F(PlayerTest, EmptyFactoryMakesANoOpPlayerThatEndsAtOnce) {
    // With a null factory, every call below is accepted and does nothing, and the delete returns
    // in under a second.
    auto* wrapper = new PeerConnectionWrapper(nullptr, nullptr);
    wrapper->AddVideoTransceiver(nullptr, true);
    wrapper->CreateOffer();
    wrapper->SetRemoteSdp("answer", "v=0");
    auto start = std::chrono::steady_clock::now();
    delete wrapper;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              1000);
}

// The local description is copied only whole: a buffer too small gets an empty text.
class GatherObserver : public qjwebrtc::PeerConnectionObserver {
public:
    void OnConnectionStateChange(int) override {}
    void OnIceGatheringComplete() override { gathered = true; }
    void OnAddTrack(qjwebrtc::RTCVideoTrack*) override {}
    void OnRemoveTrack(qjwebrtc::RTCVideoTrack*) override {}
    // Atomic, so the library's callback can set it on any thread while the test thread polls it.
    std::atomic<bool> gathered{false};
};

TEST_F(PlayerTest, LocalDescriptionIsCopiedWholeOrNotAtAll) {
    GatherObserver observer;
    std::unique_ptr<qjwebrtc::PeerConnection> connection(factory_->CreatePeerConnection(&observer));
    ASSERT_TRUE(connection);
    std::vector<char> buffer(20480, 'x');
    // Before any offer there is no description: the call fails but still writes an empty string
    // over the 'x' filler.
    EXPECT_FALSE(connection->GetLocalSdp(buffer.data(), 20480)) << "no description yet";
    EXPECT_EQ(buffer[0], '\0');

    // Sets each SDP it is given as the connection's own local description, with itself as the
    // observer. Failures are ignored, so a failed offer shows up only as the gathering wait timing
    // out.
    class Offerer : public qjwebrtc::CreateSdpObserver, public qjwebrtc::SetSdpObserver {
    public:
        explicit Offerer(qjwebrtc::PeerConnection* c) : c_(c) {}
        void OnCreateSdpSuccess(const char* type, const char* sdp) override { c_->SetLocalSdp(type, sdp, this); }
        void OnCreateSdpFailure(const char*) override {}
        void OnSetSdpComplete(const char*) override {}
        qjwebrtc::PeerConnection* c_;
    } offerer(connection.get());
    connection->AddVideoTransceiver(nullptr, true);
    connection->CreateOffer(&offerer);
    ASSERT_TRUE(qjtest::PumpUntil([&] { return observer.gathered.load(); }, 10000));

    ASSERT_TRUE(connection->GetLocalSdp(buffer.data(), 20480));
    size_t length = strlen(buffer.data());
    ASSERT_GT(length, 100u);
    // length + 1 bytes fit the text and its terminating NUL exactly, so the copy succeeds. For a
    // 500-character SDP that is 501 bytes.
    std::vector<char> exact(length + 1, 'x');
    EXPECT_TRUE(connection->GetLocalSdp(exact.data(), static_cast<unsigned>(exact.size())));
    EXPECT_EQ(std::string(exact.data()), std::string(buffer.data()));
    // One byte short leaves no room for the NUL. The call fails and must leave an empty string
    // rather than a cut copy.
    std::vector<char> tooSmall(length, 'x');
    EXPECT_FALSE(connection->GetLocalSdp(tooSmall.data(), static_cast<unsigned>(tooSmall.size())));
    EXPECT_EQ(tooSmall[0], '\0') << "a cut description must not be left behind";
}

}  // namespace

// relaycast_win ends cleanly (exit code 0, no hang) when its channel closes at any
// moment of its start: before any offer, while the publisher's offer is being answered,
// and while a viewer's handshake is under way.
//
// The publisher's webrtcbin does its DTLS on GLib's pooled threads, which end on GLib's
// own timers, up to half a second after the pipeline stopped: on a loaded machine some
// end while the process exits. In a sanitizer build the relay runs here with an exit
// handler that waits past that after OpenSSL's own one (ExitDelayPreload.c), so those
// threads always end during the exit; a relay that let OpenSSL tear itself down at exit
// then loses their per-thread state, and the leak check turns its exit code non-zero.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BroadcasterMessage.h"
#include "InProcessViewer.h"
#include "PeerConnectionFactory.h"
#include "RelayUnderTest.h"
#include "SanitizerRuntime.h"
#include "TestPublisher.h"
#include "WaitUntil.h"

using namespace relaytest;

namespace {

enum class Moment { kBeforeAnyOffer, kPublisherOfferUnderWay, kViewerHandshakeUnderWay };

struct ExitCase {
    const char* name;
    Moment moment;
};

void PrintTo(const ExitCase& exitCase, std::ostream* out) { *out << exitCase.name; }

const ExitCase kExitCases[] = {
    {"BeforeAnyOffer", Moment::kBeforeAnyOffer},
    {"PublisherOfferUnderWay", Moment::kPublisherOfferUnderWay},
    {"ViewerHandshakeUnderWay", Moment::kViewerHandshakeUnderWay},
};

std::vector<std::string> RelayEnvironment() {
#ifdef QJ_TEST_UNDER_ASAN
    // The sanitizer's runtime comes first in the library list of an instrumented
    // program; a library preloaded before it is fine for this one.
    const char* options = getenv("ASAN_OPTIONS");
    std::string asan = options && *options ? std::string(options) + ":" : std::string();
    return {"LD_PRELOAD=" RELAY_EXIT_DELAY_PRELOAD, "QJ_EXIT_DELAY_MS=1500",
            "ASAN_OPTIONS=" + asan + "verify_asan_link_order=0"};
#else
    return {};
#endif
}

class RelayExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(RelayExitTest, EndsCleanlyWhenItsChannelCloses) {
    RelayUnderTest relay;
    ASSERT_TRUE(relay.Start(RelayEnvironment())) << "relaycast_win did not connect to its channel";
    const int waitMs = 10000 * qjtest::kSanitizerTimeScale;
    std::unique_ptr<TestPublisher> publisher;
    std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory;
    std::unique_ptr<InProcessViewer> viewer;
    std::atomic<bool> offered{false};

    switch (GetParam().moment) {
    case Moment::kBeforeAnyOffer:
        break;
    case Moment::kPublisherOfferUnderWay: {
        // The offer reaches the relay and the channel closes behind it, whatever the
        // relay is doing with it by then.
        publisher = std::make_unique<TestPublisher>([&relay, &offered](const std::string& offer, std::string*) {
            relay.Channel().Send(BroadcasterMessage::WriteSdp(0, "offer", offer));
            offered = true;
            return false;
        });
        publisher->Start(TestPublisher::Options(), 0);
        ASSERT_TRUE(qjtest::WaitUntil([&] { return offered.load() && relay.Channel().Sent(); }, waitMs))
            << "the push connection made no offer";
        break;
    }
    case Moment::kViewerHandshakeUnderWay: {
        publisher = std::make_unique<TestPublisher>(&relay.Channel());
        ASSERT_TRUE(publisher->Start(TestPublisher::Options(), waitMs));
        factory.reset(qjwebrtc::PeerConnectionFactory::Create(nullptr));
        ASSERT_TRUE(factory);
        viewer = std::make_unique<InProcessViewer>(factory.get());
        std::string offer, answer;
        ASSERT_TRUE(viewer->Offer() && viewer->WaitOffer(&offer, waitMs));
        ASSERT_TRUE(relay.Channel().Exchange(5, offer, &answer, waitMs));
        ASSERT_FALSE(answer.empty());
        viewer->Answer(answer);
        break;
    }
    }

    relay.Channel().Close();
    const int status = relay.Process().Wait(waitMs);
    ASSERT_NE(status, -1) << "relaycast_win still runs after its channel closed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "relaycast_win ended with status " << status << " (a sanitizer's report is in its log)";
}

INSTANTIATE_TEST_SUITE_P(Moments, RelayExitTest, ::testing::ValuesIn(kExitCases),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

}  // namespace

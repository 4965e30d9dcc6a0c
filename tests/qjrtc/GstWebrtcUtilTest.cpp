// The shared webrtcbin helpers: loopback confinement of the candidates, bounded
// waits, and the private main-loop thread.
#include "GstMainLoopThread.h"
#include "GstPromiseWaiter.h"
#include "GstWebrtcUtil.h"
#include "NetPolicy.h"

#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>
#include <nice/interfaces.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

namespace {

// Keeps, in order, every line that begins with "a=candidate", whether at session or media level;
// rfind at position 0 is a prefix test, and since getline strips only '\n', a trailing '\r' stays
// on each kept line.
std::vector<std::string> CandidateLines(const std::string& sdp) {
    std::vector<std::string> out;
    std::istringstream in(sdp);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("a=candidate", 0) == 0) out.push_back(line);
    return out;
}

// A receiving webrtcbin prepared by `prepare`, its offer set as local description and
// gathering waited for: the candidate lines gathered.
std::vector<std::string> GatheredCandidates(const std::function<bool(GstElement*)>& prepare) {
    // Builds a throwaway pipeline holding one webrtcbin with a receive-only H.264 transceiver,
    // brings it to PLAYING and creates an offer. It then runs `prepare`, sets the offer as local
    // description and waits for gathering, each step bounded to 10 s. The result is empty when the
    // transceiver is missing, the state change fails, no offer arrives, or `prepare` returns
    // false.
    EXPECT_TRUE(qjgst::EnsureGstInit());
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    gst_bin_add(GST_BIN(pipeline), webrtc);
    std::vector<std::string> candidates;
    GstCaps* caps = qjgst::NewH264RtpCaps();
    GstWebRTCRTPTransceiver* trans = nullptr;
    // The transceiver comes back with a reference that is dropped straight away; after that only
    // whether the pointer was non-null is used.
    g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &trans);
    gst_caps_unref(caps);
    if (trans) gst_object_unref(trans);
    GstWebRTCSessionDescription* offer = nullptr;
    // On a failed state change the offer stays null, so nothing past here runs and no candidates
    // are returned.
    if (trans && gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        qjgst::GstPromiseWaiter w;
        g_signal_emit_by_name(webrtc, "create-offer", nullptr, w.Promise());
        // Wait gives back the reply structure, or null on timeout or error; gst_structure_get
        // copies the description into `offer`, which is freed below.
        if (const GstStructure* reply = w.Wait(10000))
            gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    }
    // What is gathered on is fixed between the offer and the local description.
    if (offer && prepare(webrtc)) {
        qjgst::GstPromiseWaiter w;
        g_signal_emit_by_name(webrtc, "set-local-description", offer, w.Promise());
        // Setting the local description is what starts ICE gathering, so `prepare` has to run
        // before this line to have any effect.
        EXPECT_NE(w.Wait(10000), nullptr);
        EXPECT_TRUE(qjgst::WaitIceGatheringComplete(webrtc, 10000)) << "gathering never ended";
        candidates = CandidateLines(qjgst::LocalDescriptionText(webrtc));
        // Only the local side was ever set, so a remote description showing up here would fail the
        // test.
        EXPECT_TRUE(qjgst::RemoteDescriptionText(webrtc).empty());
    }
    // The offer is freed whether or not `prepare` ran, and the pipeline goes to NULL before its
    // last reference is dropped, as GStreamer requires.
    if (offer) gst_webrtc_session_description_free(offer);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return candidates;
}

void ExpectOnlyLoopbackUdpHost(const std::vector<std::string>& candidates) {
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_NE(candidates[0].find(" UDP "), std::string::npos) << candidates[0];
    EXPECT_NE(candidates[0].find(" 127.0.0.1 "), std::string::npos) << candidates[0];
    EXPECT_NE(candidates[0].find("typ host"), std::string::npos) << candidates[0];
}

// Sets QJ_LOOPBACK_ONLY for one scope and puts the test environment's value back.
class LoopbackOnlySetting {
public:
    explicit LoopbackOnlySetting(const char* value) {
        const char* old = getenv("QJ_LOOPBACK_ONLY");
        if (old) old_ = old;
        hadOld_ = old != nullptr;
        setenv("QJ_LOOPBACK_ONLY", value, 1);
    }
    ~LoopbackOnlySetting() {
        if (hadOld_)
            setenv("QJ_LOOPBACK_ONLY", old_.c_str(), 1);
        else
            unsetenv("QJ_LOOPBACK_ONLY");
    }

private:
    // The earlier value; it has meaning only when hadOld_ is true.
    std::string old_;
    bool hadOld_ = false;
};

// With the test environment's setting left as it is, the default ConfineIce scope gathers exactly
// one UDP host candidate, on 127.0.0.1.
TEST(GstWebrtcUtil, LoopbackOnlyGathersExactlyOneUdpCandidateOn127001) {
    ASSERT_TRUE(NetPolicy::LoopbackOnly()) << "tests run with QJ_LOOPBACK_ONLY=1";
    ExpectOnlyLoopbackUdpHost(GatheredCandidates([](GstElement* webrtc) { return qjgst::ConfineIce(webrtc); }));
}

// The scopes that must not depend on the machine's interfaces, also where the settings
// let the network in.
TEST(GstWebrtcUtil, APeerOnThisMachineIsReachedOverLoopbackAloneWhateverTheSettingsSay) {
    // The ASSERT checks that "0" really turns the policy off, so everything below runs with the
    // network allowed.
    LoopbackOnlySetting open("0");
    ASSERT_FALSE(NetPolicy::LoopbackOnly());
    ExpectOnlyLoopbackUdpHost(GatheredCandidates(
        [](GstElement* webrtc) { return qjgst::ConfineIce(webrtc, qjgst::IceScope::kThisMachine); }));
    // The default ConfineIce followed by ScopeIceToPeer(true) has to narrow gathering just as the
    // explicit kThisMachine scope does.
    ExpectOnlyLoopbackUdpHost(GatheredCandidates([](GstElement* webrtc) {
        return qjgst::ConfineIce(webrtc) && qjgst::ScopeIceToPeer(webrtc, true);
    }));
}

// Any other peer, or one that may be anywhere: the interfaces there are, and loopback
// besides, so that gathering ends even on a machine with no interface that has carrier.
TEST(GstWebrtcUtil, APeerAnywhereGetsLoopbackBesidesTheInterfaces) {
    LoopbackOnlySetting open("0");
    const std::function<bool(GstElement*)> scopes[] = {
        [](GstElement* webrtc) { return qjgst::ConfineIce(webrtc, qjgst::IceScope::kAnyPeer); },
        [](GstElement* webrtc) { return qjgst::ConfineIce(webrtc) && qjgst::ScopeIceToPeer(webrtc, false); },
    };
    for (const auto& scope : scopes) {
        std::vector<std::string> candidates = GatheredCandidates(scope);
        EXPECT_EQ(std::count_if(candidates.begin(), candidates.end(),
                                [](const std::string& c) { return c.find(" 127.0.0.1 ") != std::string::npos; }),
                  1);
    }
}

// A peer known to be on another machine: the interfaces alone, loopback only where no
// interface runs (so that gathering still ends); behind a NAT router its working pair
// would otherwise wait for loopback pairs that never answer.
TEST(GstWebrtcUtil, APeerOnAnotherMachineGetsTheInterfacesAlone) {
    LoopbackOnlySetting open("0");
    // With FALSE, libnice lists local addresses without loopback ones, so a non-empty list means
    // at least one real interface exists; the list's strings are freed with g_free.
    GList* interfaces = nice_interfaces_get_local_ips(FALSE);
    const bool anyInterface = interfaces != nullptr;
    g_list_free_full(interfaces, g_free);
    std::vector<std::string> candidates = GatheredCandidates(
        [](GstElement* webrtc) { return qjgst::ConfineIce(webrtc, qjgst::IceScope::kOtherMachine); });
    const long loopback = std::count_if(candidates.begin(), candidates.end(),
                                        [](const std::string& c) { return c.find(" 127.0.0.1 ") != std::string::npos; });
    EXPECT_EQ(loopback, anyInterface ? 0 : 1) << (anyInterface ? "with an interface up" : "with no interface up");
    EXPECT_FALSE(candidates.empty());
}

// Literal loopback addresses anywhere in 127/8, and ::1, map to this machine. Other literal
// addresses, including private and link-local ones, map to another machine. An empty string or a
// host name maps to any peer. Both sides are cast to int for the comparison.
TEST(GstWebrtcUtil, TheScopeFollowsWhereThePeerIsReached) {
    const struct {
        const char* address;
        qjgst::IceScope scope;
    } cases[] = {
        {"127.0.0.1", qjgst::IceScope::kThisMachine},
        {"127.3.4.5", qjgst::IceScope::kThisMachine},
        {"::1", qjgst::IceScope::kThisMachine},
        {"10.231.0.10", qjgst::IceScope::kOtherMachine},
        {"fe80::1", qjgst::IceScope::kOtherMachine},
        {"", qjgst::IceScope::kAnyPeer},
        {"teacher-pc.local", qjgst::IceScope::kAnyPeer},
    };
    for (const auto& c : cases) EXPECT_EQ(int(qjgst::ScopeForPeer(c.address)), int(c.scope)) << c.address;
}

struct CandidateCase {
    const char* name;
    const char* candidates;  // media-level lines
    bool onThisMachine;
    int loopback;  // of them at a loopback address
};

// Having no candidates counts as not on this machine. Malformed lines, host names (even
// "localhost"), mDNS names and out-of-range octets are neither on this machine nor dropped. The
// transport name is accepted in either case, as "udp" shows.
const CandidateCase kCandidateCases[] = {
    {"OneOn127001", "a=candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host\r\n", true, 1},
    {"AnywhereIn127Slash8", "a=candidate:1 1 udp 2130706431 127.8.9.10 40000 typ host\r\n", true, 1},
    {"Ipv6Loopback", "a=candidate:1 1 UDP 2015363327 ::1 40000 typ host\r\n", true, 1},
    {"LoopbackAndALanAddress",
     "a=candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host\r\n"
     "a=candidate:2 1 UDP 2015363327 192.168.1.20 40001 typ host\r\n",
     false, 1},
    {"LanAddressBetweenTwoLoopbacks",
     "a=candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host\r\n"
     "a=candidate:2 1 UDP 2015363327 192.168.1.20 40001 typ host\r\n"
     "a=candidate:3 1 UDP 2015363327 ::1 40002 typ host\r\n",
     false, 2},
    {"LanAddressOnly", "a=candidate:1 1 UDP 2015363327 10.0.0.5 40000 typ host\r\n", false, 0},
    {"NoCandidates", "", false, 0},
    {"TruncatedLine", "a=candidate:1 1 UDP 2015363327 127.0.0.1\r\n", false, 0},
    {"EmptyValue", "a=candidate:\r\n", false, 0},
    {"HostNameNotAnAddress", "a=candidate:1 1 UDP 2015363327 localhost 40000 typ host\r\n", false, 0},
    {"MulticastDnsName", "a=candidate:1 1 UDP 2015363327 4f1c2b.local 40000 typ host\r\n", false, 0},
    {"NotANumber", "a=candidate:1 1 UDP 2015363327 127.0.0.999 40000 typ host\r\n", false, 0},
};

// Counts only media-level "candidate" attributes, which is where the test SDP puts them.
int CandidateCount(const GstSDPMessage* message) {
    int count = 0;
    for (guint m = 0; m < gst_sdp_message_medias_len(message); ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(message, m);
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a)
            count += std::strcmp(gst_sdp_media_get_attribute(media, a)->key, "candidate") == 0;
    }
    return count;
}

class CandidatesOnThisMachine : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(CandidatesOnThisMachine, TellsAPeerOnThisMachineByItsCandidates) {
    // The case's lines sit between the video and audio m-lines, so they belong to the video media,
    // while the audio media carries no candidates at all.
    const std::string sdp = std::string("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                                        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:video0\r\n") +
                            GetParam().candidates + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:audio1\r\n";
    GstSDPMessage* message = nullptr;
    ASSERT_EQ(gst_sdp_message_new_from_text(sdp.c_str(), &message), GST_SDP_OK);
    EXPECT_EQ(qjgst::CandidatesAllOnThisMachine(message), GetParam().onThisMachine);
    // Left out for a peer elsewhere: every loopback candidate, nothing else.
    const int before = CandidateCount(message);
    // For LanAddressBetweenTwoLoopbacks: 3 candidates before, 2 dropped, 1 left. The second call
    // returning 0 shows that only loopback lines are removed and a repeat changes nothing.
    EXPECT_EQ(qjgst::DropLoopbackCandidates(message), GetParam().loopback);
    EXPECT_EQ(CandidateCount(message), before - GetParam().loopback);
    EXPECT_EQ(qjgst::DropLoopbackCandidates(message), 0);
    gst_sdp_message_free(message);
}

// Each instance is named after its case, so every `name` must be a valid gtest identifier.
INSTANTIATE_TEST_SUITE_P(Answers, CandidatesOnThisMachine, ::testing::ValuesIn(kCandidateCases),
                         [](const ::testing::TestParamInfo<CandidateCase>& info) { return info.param.name; });

// A null message is treated as no peer on this machine.
TEST(GstWebrtcUtil, NoDescriptionIsNoPeerOnThisMachine) { EXPECT_FALSE(qjgst::CandidatesAllOnThisMachine(nullptr)); }

// First part: a promise nobody answers makes Wait return null after 50 ms with "timed out". An
// extra reference keeps the promise alive past the waiter, so replying afterwards exercises a
// reply arriving once the waiter is destroyed. Second part: a reply carrying an "error" field
// makes Wait return null with the error's message. The GError is freed right after because the
// structure holds its own copy.
TEST(GstPromiseWaiter, AnUnansweredPromiseTimesOutAndALateReplyIsHarmless) {
    ASSERT_TRUE(qjgst::EnsureGstInit());
    GstPromise* late = nullptr;
    {
        qjgst::GstPromiseWaiter w;
        std::string err;
        EXPECT_EQ(w.Wait(50, &err), nullptr);
        EXPECT_EQ(err, "timed out");
        late = gst_promise_ref(w.Promise());
    }
    gst_promise_reply(late, gst_structure_new_empty("late"));  // after the waiter is gone
    gst_promise_unref(late);

    qjgst::GstPromiseWaiter w;
    GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "refused");
    gst_promise_reply(w.Promise(), gst_structure_new("reply", "error", G_TYPE_ERROR, error, nullptr));
    g_error_free(error);
    std::string err;
    EXPECT_EQ(w.Wait(1000, &err), nullptr);
    EXPECT_EQ(err, "refused");
}

// RunSync fails before Start. After Start, work runs on a different thread, and a nested RunSync
// from the loop thread runs at once instead of deadlocking. While RunAsync work keeps the loop
// busy, a 50 ms RunSync gives up, yet its work still runs later; the shared_ptr keeps `flag` alive
// for that. The next RunSync finishing shows the late work has run, and after Stop, RunAsync
// refuses work.
TEST(GstMainLoopThread, RunsWorkOnItsThreadWithinABound) {
    qjgst::GstMainLoopThread loop;
    EXPECT_FALSE(loop.RunSync([] {}, 100)) << "not started yet";
    ASSERT_TRUE(loop.Start());
    std::thread::id ran;
    ASSERT_TRUE(loop.RunSync([&] { ran = std::this_thread::get_id(); }, 5000));
    EXPECT_NE(ran, std::this_thread::get_id());
    // From the loop thread itself the work runs at once instead of deadlocking.
    bool nested = false;
    ASSERT_TRUE(loop.RunSync([&] { nested = loop.RunSync([] {}, 100) && loop.IsLoopThread(); }, 5000));
    EXPECT_TRUE(nested);
    // A busy loop makes a bounded wait give up; the late work only touches shared state.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> busy;
    std::shared_future<void> released = busy.get_future().share();
    loop.RunAsync([released] { released.wait(); });
    EXPECT_FALSE(loop.RunSync([flag] { *flag = true; }, 50));
    busy.set_value();
    ASSERT_TRUE(loop.RunSync([] {}, 5000));
    EXPECT_TRUE(flag->load());
    loop.Stop();
    EXPECT_FALSE(loop.RunAsync([] {}));
}

}  // namespace

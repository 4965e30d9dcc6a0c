// Return codes and status reports of the C interface, with real connections
// against a loopback relay.
#include "LoopbackRelay.h"
#include "RtcTestPeers.h"
#include "HttpFixture.h"

#include <QJRtcApi.h>

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <sstream>
#include <thread>

using namespace qjtest;

namespace {

// A one-byte buffer that every write in these tests sends; its content never matters.
char kByte[] = "x";

// Counts occurrences of prefix that start a line, meaning at position 0 or right after '\n'.
// Example: on "v=0\r\nm=video 9\r\nm=video 9\r\n" with "m=video" it returns 2.
int CountSdpLines(const std::string& sdp, const std::string& prefix) {
    int n = 0;
    for (size_t pos = 0; (pos = sdp.find(prefix, pos)) != std::string::npos; pos += prefix.size())
        if (pos == 0 || sdp[pos - 1] == '\n') ++n;
    return n;
}

// The m-section of the given media ("video", "audio") in an SDP text, up to the next
// m-line; empty when there is none.
std::string MediaSection(const std::string& sdp, const std::string& media) {
    // Example: "v=0\nm=video 9\na=x\nm=audio 9\n" gives start 3 and end 17. The substring from
    // index 4, of length 14, is "m=video 9\na=x\n". The trailing space keeps "m=video" from
    // matching a longer media name. With two video sections, the first one is returned.
    const size_t start = sdp.find("\nm=" + media + " ");
    if (start == std::string::npos) return std::string();
    const size_t end = sdp.find("\nm=", start + 1);
    return sdp.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
}

// The distinct SSRCs named by a=ssrc lines of a section.
std::set<std::string> Ssrcs(const std::string& section) {
    std::set<std::string> ssrcs;
    std::istringstream in(section);
    for (std::string line; std::getline(in, line);) {
        // For "a=ssrc:1234 cname:x" the SSRC is the text between the colon and the first space,
        // "1234". a=ssrc-group lines do not match the prefix. The set holds each SSRC once,
        // however many lines name it.
        if (line.rfind("a=ssrc:", 0) == 0) ssrcs.insert(line.substr(7, line.find(' ') - 7));
    }
    return ssrcs;
}

// A push connection through its own relay whose answers carry no candidates: it opens,
// but ICE never connects.
struct UnconnectedPush {
    // Declared before ctx, so ctx, which points at it, is destroyed first.
    LoopbackRelay relay;
    SwapContext ctx;

    // Starts the relay and opens the push; the connection's id, or <= 0.
    int Open(QJRtcBool audio, QJRtcBool video) {
        // Returns 0, never a connection id, when the relay cannot start.
        if (!relay.Start()) return 0;
        ctx.relay = &relay;
        ctx.stripCandidates = true;
        return QJRtcInit2(&RelaySwap, audio, video, &ctx);
    }
};

TEST(QJRtcApi, WritesAndUninitOnIdsWithoutAConnection) {
    // Ids that never named a connection: zero, negatives, and one far above any id opened here.
    for (int id : {0, -1, -100, 1 << 20}) {
        EXPECT_EQ(QJWriteVideo(id, kByte, 1, 50000), -1) << id;
        EXPECT_EQ(QJWriteAudio(id, kByte, 1, 20000), -1) << id;
        QJRtcUninit(id);  // nothing to do, nothing to crash
    }
}

// One row per way of opening. A push with video offers two video sections, the main track and the
// low-rate one. -3 is expected for a write of a kind the connection does not send, and for every
// write on a player.
struct OpenCase {
    const char* name;
    bool play;
    bool audio;
    bool video;
    int videoWrite;  // expected result of one write of each kind
    int audioWrite;
    int videoSections;
    int audioSections;
};

class QJRtcOpen : public ::testing::TestWithParam<OpenCase> {};

// A media callback that discards every packet. Passing it rather than nullptr asks the player for
// that kind.
int DropPacket(void*, int, void*) { return 0; }

TEST_P(QJRtcOpen, WriteResultsOfferSectionsAndClose) {
    const OpenCase& c = GetParam();
    LoopbackRelay relay;
    ASSERT_TRUE(relay.Start());
    StatusRecorder& status = StatusRecorder::New();
    status.Register();
    SwapContext ctx;
    ctx.relay = &relay;
    ctx.play = c.play;
    ctx.stripCandidates = true;  // no ICE needed for these checks
    int id = c.play ? QJRtcInitPlayer2(&RelaySwap, c.video ? &DropPacket : nullptr, c.audio ? &DropPacket : nullptr,
                                       &ctx)
                    : QJRtcInit2(&RelaySwap, c.audio, c.video, &ctx);
    ASSERT_GT(id, 0);
    // Read after the opening call returns, so this is the offer text that reached the relay
    // through RelaySwap.
    std::string offer = c.play ? relay.LastPlayOffer() : relay.LastPushOffer();
    EXPECT_EQ(CountSdpLines(offer, "m=video"), c.videoSections) << offer;
    EXPECT_EQ(CountSdpLines(offer, "m=audio"), c.audioSections) << offer;
    EXPECT_EQ(CountSdpLines(offer, "a=candidate"), 0) << "the offer is sent before gathering";
    if (c.videoSections) {
        EXPECT_NE(offer.find("a=rtpmap:96 H264/90000"), std::string::npos) << offer;
        EXPECT_NE(offer.find("packetization-mode=1"), std::string::npos) << offer;
        EXPECT_NE(offer.find("profile-level-id=42e01f"), std::string::npos) << offer;
        EXPECT_NE(offer.find("a=rtcp-fb:96 nack"), std::string::npos) << offer;
    }
    if (c.audioSections) {
        EXPECT_NE(offer.find("a=rtpmap:111 OPUS/48000/2"), std::string::npos) << offer;
    }
    if (c.videoSections && c.audioSections) {
        EXPECT_LT(offer.find("m=video"), offer.find("m=audio"));
    }
    // Stream "qjrtc" with the tracks "video" and "audio", and with video the low-rate
    // "video-low" after them.
    if (!c.play) {
        // This check ends at the CRLF so that "video-low" alone cannot satisfy it.
        EXPECT_EQ(offer.find("msid:qjrtc video\r\n") != std::string::npos, c.videoSections > 0) << offer;
        EXPECT_EQ(offer.find("msid:qjrtc video-low") != std::string::npos, c.videoSections > 0) << offer;
        EXPECT_EQ(offer.find("msid:qjrtc audio") != std::string::npos, c.audioSections == 1) << offer;
    }
    // What a browser's WebRTC takes from a sender: audio on one SSRC without a
    // retransmission stream; video with NACK, PLI and its RTX stream paired to it.
    if (!c.play && c.audioSections) {
        const std::string audio = MediaSection(offer, "audio");
        EXPECT_EQ(Ssrcs(audio).size(), 1u) << audio;
        EXPECT_EQ(audio.find(" rtx/"), std::string::npos) << audio;
        EXPECT_EQ(audio.find("a=ssrc-group"), std::string::npos) << audio;
        EXPECT_EQ(audio.find(" nack"), std::string::npos) << audio;
    }
    if (!c.play && c.videoSections) {
        const std::string video = MediaSection(offer, "video");
        EXPECT_NE(video.find("a=rtcp-fb:96 nack\r\n"), std::string::npos) << video;
        EXPECT_NE(video.find("a=rtcp-fb:96 nack pli\r\n"), std::string::npos) << video;
        EXPECT_NE(video.find("a=rtpmap:97 rtx/90000"), std::string::npos) << video;
        EXPECT_NE(video.find("a=fmtp:97 apt=96"), std::string::npos) << video;
        EXPECT_NE(video.find("a=ssrc-group:FID "), std::string::npos) << video;
        // The two SSRCs are the media stream and its retransmission stream, paired by the FID
        // group.
        EXPECT_EQ(Ssrcs(video).size(), 2u) << video;
        // The low-rate track: last, a payload type of its own, the same feedback and a
        // retransmission stream of its own.
        const std::string low = offer.substr(offer.rfind("m=video"));
        // low runs from the last m=video to the end of the offer, which the check on m=audio order
        // below makes the final section.
        EXPECT_NE(low.find("a=rtpmap:98 H264/90000"), std::string::npos) << low;
        EXPECT_NE(low.find("a=rtcp-fb:98 nack pli\r\n"), std::string::npos) << low;
        EXPECT_NE(low.find("apt=98"), std::string::npos) << low;
        EXPECT_EQ(Ssrcs(low).size(), 2u) << low;
        EXPECT_TRUE(Ssrcs(low) != Ssrcs(video)) << offer;
        if (c.audioSections) EXPECT_LT(offer.find("m=audio"), offer.rfind("m=video"));
    }

    EXPECT_EQ(QJWriteVideo(id, kByte, 1, 50000), c.videoWrite);
    // The low-rate write is expected to give the same result as the main video write.
    EXPECT_EQ(QJWriteVideoLow(id, kByte, 1, 50000), c.videoWrite);
    EXPECT_EQ(QJWriteAudio(id, kByte, 1, 20000), c.audioWrite);

    QJRtcUninit(id);
    // After uninit the id behaves like one that never existed. The second uninit must add no
    // report.
    EXPECT_EQ(QJWriteVideo(id, kByte, 1, 50000), -1);
    EXPECT_EQ(QJWriteAudio(id, kByte, 1, 20000), -1);
    QJRtcUninit(id);
    // The closed code is -108 for a player and -208 for a push.
    const int closedCode = c.play ? -108 : -208;
    StatusReport closed;
    ASSERT_TRUE(status.WaitFor(closedCode, id, 5000, &closed));
    EXPECT_EQ(closed.msg, "closed");
    ASSERT_TRUE(status.Flush());
    int closedReports = 0;
    for (int code : status.Codes(id)) closedReports += code == closedCode;
    EXPECT_EQ(closedReports, 1) << "a second uninit must do nothing";
}

// Each row's name field becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Kinds, QJRtcOpen,
    ::testing::Values(OpenCase{"PushBoth", false, true, true, 0, 0, 2, 1},
                      OpenCase{"PushVideoOnly", false, false, true, 0, -3, 2, 0},
                      OpenCase{"PushAudioOnly", false, true, false, -3, 0, 0, 1},
                      OpenCase{"PushNothing", false, false, false, -3, -3, 0, 0},
                      OpenCase{"PlayBoth", true, true, true, -3, -3, 1, 1},
                      OpenCase{"PlayVideoOnly", true, false, true, -3, -3, 1, 0}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

// slot is what ScriptedSwap writes to the answer pointer; nullptr leaves that pointer untouched.
// reportText is the expected message of the swap-error report.
struct SwapFailCase {
    const char* name;
    bool play;
    int result;             // what the swap callback returns
    const char* slot;       // what it leaves in the answer slot (nullptr = NULL)
    bool reported;          // a swap-error report is expected
    std::string reportText;
};

// Never builds an answer. It writes the case's slot, if there is one, and returns the case's
// result.
int ScriptedSwap(char*, char** answer, void* user) {
    auto* c = static_cast<const SwapFailCase*>(user);
    if (c->slot) *answer = const_cast<char*>(c->slot);
    return c->result;
}

class QJRtcSwapFailure : public ::testing::TestWithParam<SwapFailCase> {};

TEST_P(QJRtcSwapFailure, OpeningFailsWithItsReportsBeforeItReturns) {
    const SwapFailCase& c = GetParam();
    StatusRecorder& status = StatusRecorder::New();
    status.Register();
    void* user = const_cast<SwapFailCase*>(&c);
    int id = c.play ? QJRtcInitPlayer2(&ScriptedSwap, &DropPacket, &DropPacket, user)
                    : QJRtcInit2(&ScriptedSwap, 1, 1, user);
    // -1 is expected for every row, including those whose callback returns 0.
    EXPECT_EQ(id, -1);
    const int swapCode = c.play ? -105 : -205;
    const int closedCode = c.play ? -108 : -208;
    if (c.reported) {
        // Already delivered when the opening call returned.
        std::vector<StatusReport> now = status.Reports();
        ASSERT_FALSE(now.empty());
        EXPECT_EQ(now.front().code, swapCode);
        // A failed opening reports peer 0, since no id was assigned; the closed report is also
        // awaited for peer 0.
        EXPECT_EQ(now.front().peer, 0);
        EXPECT_EQ(now.front().msg, c.reportText);
    }
    StatusReport closed;
    ASSERT_TRUE(status.WaitFor(closedCode, 0, 5000, &closed));
    ASSERT_TRUE(status.Flush());
    std::vector<int> codes = status.Codes(-1);
    std::vector<int> expected;
    if (c.reported) expected.push_back(swapCode);
    expected.push_back(closedCode);
    // Exactly these codes in this order: the swap error when expected, then closed, and nothing
    // else.
    EXPECT_EQ(codes, expected);
}

// A 0 return with a null slot still expects an empty-text swap error. The last two rows, whose
// slots hold text that is not a usable answer, expect only the closed report.
INSTANTIATE_TEST_SUITE_P(
    Cases, QJRtcSwapFailure,
    ::testing::Values(SwapFailCase{"PushNullSlot", false, -1, nullptr, true, ""},
                      SwapFailCase{"PushErrorText", false, 7, "relay refused", true, "relay refused"},
                      SwapFailCase{"PlayErrorText", true, -1, "no stream", true, "no stream"},
                      SwapFailCase{"PushSuccessWithoutAnswer", false, 0, nullptr, true, ""},
                      SwapFailCase{"PushAnswerNotAnEnvelope", false, 0, "***", false, ""},
                      SwapFailCase{"PushOfferAsAnswer", false, 0,
                                   "eyJ0eXBlIjoib2ZmZXIiLCJzZHAiOiJ2PTBcclxuIn0=", false, ""}),
    [](const ::testing::TestParamInfo<SwapFailCase>& info) { return info.param.name; });

// A failed opening between two successful ones must not use up an id: the test expects the
// successful ones to get consecutive ids.
TEST(QJRtcApi, FailedOpeningsLeaveThePoolUnchanged) {
    UnconnectedPush a, b;
    int first = a.Open(0, 1);
    ASSERT_GT(first, 0);
    SwapFailCase fail{"", false, -1, nullptr, true, ""};
    EXPECT_EQ(QJRtcInit2(&ScriptedSwap, 0, 1, &fail), -1);
    int second = b.Open(0, 1);
    EXPECT_EQ(second, first + 1);
    QJRtcUninit(first);
    QJRtcUninit(second);
}

// The test expects the second registration to take over. After it, the first recorder's report
// count stays the same. The second recorder hears the closing of a connection opened before it
// registered.
TEST(QJRtcApi, ASecondListenerHearsEveryLaterReport) {
    StatusRecorder& first = StatusRecorder::New();
    StatusRecorder& second = StatusRecorder::New();
    first.Register();
    UnconnectedPush one, two;
    int early = one.Open(0, 1);
    ASSERT_GT(early, 0);
    second.Register();
    int late = two.Open(0, 1);
    ASSERT_GT(late, 0);
    size_t firstBefore = first.Reports().size();
    QJRtcUninit(early);  // a connection opened under the first listener
    QJRtcUninit(late);
    EXPECT_TRUE(second.WaitFor(-208, early, 5000));
    EXPECT_TRUE(second.WaitFor(-208, late, 5000));
    EXPECT_EQ(first.Reports().size(), firstBefore);
}

TEST(QJRtcApi, SeventhWriteWaitsAndUninitWakesItWithMinusOne) {
    StatusRecorder& status = StatusRecorder::New();
    status.Register();
    UnconnectedPush push;  // nothing drains the queue
    int id = push.Open(1, 1);
    ASSERT_GT(id, 0);
    // Six video writes must return 0 without blocking, even though the unconnected push sends none
    // of them.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(QJWriteVideo(id, kByte, 1, 50000), 0) << i;
    // Runs on its own thread since the call is expected to block; still pending after 300 ms
    // counts as waiting.
    auto seventh = std::async(std::launch::async, [id] { return QJWriteVideo(id, kByte, 1, 50000); });
    EXPECT_EQ(seventh.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // The audio queue is separate and still has room.
    EXPECT_EQ(QJWriteAudio(id, kByte, 1, 20000), 0);
    QJRtcUninit(id);
    // Uninit must release the blocked writer, which then returns -1.
    ASSERT_EQ(seventh.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(seventh.get(), -1);
    EXPECT_TRUE(status.WaitFor(-208, id, 5000));
}

// A player with no callbacks prints that both tracks are disabled and offers no media section at
// all. The relay then answers without waiting for ICE gathering.
TEST(QJRtcApi, PlayerWithoutCallbacksAsksForNoMedia) {
    LoopbackRelay relay;
    ASSERT_TRUE(relay.Start());
    SwapContext ctx;
    ctx.relay = &relay;
    ctx.play = true;
    testing::internal::CaptureStdout();
    int id = QJRtcInitPlayer2(&RelaySwap, nullptr, nullptr, &ctx);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Disable Video track\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Disable Audio track\n"), std::string::npos) << out;
    ASSERT_GT(id, 0);
    EXPECT_EQ(CountSdpLines(relay.LastPlayOffer(), "m="), 0) << relay.LastPlayOffer();
    QJRtcUninit(id);
}

}  // namespace

namespace {

// Both openings fail: the push gets HTTP 500, and the play gets 200 with an error code in its JSON
// body. Waiting for -108 is enough because the player's closed report is the last of the four.
TEST(QJRtcApi, HttpExchangeErrorsAreReportedWithTheirText) {
    qjtest::HttpFixture server;
    ASSERT_TRUE(server.Start(R"({
      "/e500": {"status": 500, "body": "oops"},
      "/closed": {"status": 200, "body": "{\"errcode\":3,\"errmsg\":\"room closed\"}"}
    })"));
    StatusRecorder& status = StatusRecorder::New();
    status.Register();
    std::string push = server.Url("/e500"), play = server.Url("/closed");
    // The URL-based calls take char*, so the strings are const_cast.
    EXPECT_EQ(QJRtcInit(const_cast<char*>(push.c_str()), 1, 1), -1);
    EXPECT_EQ(QJRtcInitPlayer(const_cast<char*>(play.c_str()), &DropPacket, &DropPacket, nullptr), -1);
    ASSERT_TRUE(status.WaitFor(-108, 0, 5000));
    std::vector<StatusReport> reports = status.Reports();
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports[0].code, -205);
    EXPECT_EQ(reports[0].peer, 0);
    // The message of an HTTP failure is the status text, then " ---> ", then the body.
    EXPECT_EQ(reports[0].msg, "500 Internal Server Error ---> oops");
    EXPECT_EQ(reports[1].code, -208);
    EXPECT_EQ(reports[2].code, -105);
    EXPECT_EQ(reports[2].msg, "room closed");
    EXPECT_EQ(reports[3].code, -108);
    auto log = server.Requests();
    // The server expects one request per opening, each sent with a JSON content type.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("\"content-type\": \"application/json;charset=utf-8\""), std::string::npos) << log[0];
}

}  // namespace

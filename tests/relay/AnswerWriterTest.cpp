// The relay's own answer: what it accepts from a viewer's offer, what it refuses, and
// that the answer mirrors the offer as a standard WebRTC peer expects.
#include <gtest/gtest.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <string>

#include "AnswerWriter.h"
#include "OfferCodecs.h"
#include "OfferTransport.h"

namespace {

const char* kHead = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v a d\r\n";
const char* kTransport =
    "a=ice-ufrag:Vw3X\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
    "a=fingerprint:sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:"
    "DD:EE:FF\r\na=setup:actpass\r\na=rtcp-mux\r\n";

std::string Video(bool rtx) {
    std::string text = std::string("m=video 9 UDP/TLS/RTP/SAVPF 102") + (rtx ? " 103" : "") +
                       "\r\nc=IN IP4 0.0.0.0\r\na=mid:v\r\na=recvonly\r\n" + kTransport +
                       "a=rtpmap:102 H264/90000\r\na=fmtp:102 packetization-mode=1;profile-level-id=42e01f\r\n";
    if (rtx) text += "a=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\n";
    return text;
}

std::string Audio() {
    return std::string("m=audio 0 UDP/TLS/RTP/SAVPF 109\r\nc=IN IP4 0.0.0.0\r\na=mid:a\r\na=bundle-only\r\n"
                       "a=recvonly\r\n") +
           kTransport + "a=rtpmap:109 opus/48000/2\r\n";
}

std::string Data() {
    return std::string("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:d\r\n") +
           kTransport;
}

AnswerParams Params() {
    AnswerParams params;
    params.iceUfrag = "ours";
    params.icePwd = "oursoursoursoursoursours";
    params.fingerprint = "sha-256 AA:BB";
    params.setup = "passive";
    params.candidateAddresses = {"127.0.0.1"};
    params.port = 40000;
    params.videoSsrc = 11;
    params.videoRtxSsrc = 12;
    params.audioSsrc = 13;
    params.cname = "relay-x";
    params.sessionId = 77;
    return params;
}

class AnswerWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    std::string Answer(const std::string& offer, int* video, int* audio) {
        OfferCodecs codecs;
        OfferTransport transport;
        std::string error;
        EXPECT_TRUE(OfferCodecs::Parse(offer, &codecs, &error)) << error;
        EXPECT_TRUE(OfferTransport::Parse(offer, &transport, &error)) << error;
        return AnswerWriter::Write(transport, codecs, Params(), video, audio);
    }
};

TEST_F(AnswerWriterTest, MirrorsEverySectionAndAcceptsOnlyOurs) {
    int video = -1, audio = -1;
    std::string answer = Answer(std::string(kHead) + Video(true) + Audio() + Data(), &video, &audio);
    EXPECT_EQ(video, 0);
    EXPECT_EQ(audio, 1);

    GstSDPMessage* sdp = nullptr;
    ASSERT_EQ(gst_sdp_message_new_from_text(answer.c_str(), &sdp), GST_SDP_OK) << answer;
    ASSERT_EQ(gst_sdp_message_medias_len(sdp), 3u) << answer;
    const char* mids[] = {"v", "a", "d"};
    for (guint i = 0; i < 3; ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
        EXPECT_STREQ(gst_sdp_media_get_attribute_val(media, "mid"), mids[i]);
        if (i < 2) {
            EXPECT_EQ(gst_sdp_media_get_port(media), 40000u);
            EXPECT_NE(gst_sdp_media_get_attribute_val(media, "sendonly"), nullptr);
            EXPECT_STREQ(gst_sdp_media_get_attribute_val(media, "setup"), "passive");
            EXPECT_STREQ(gst_sdp_media_get_attribute_val(media, "ice-ufrag"), "ours");
            EXPECT_STREQ(gst_sdp_media_get_attribute_val(media, "candidate"),
                         "1 1 udp 2130706431 127.0.0.1 40000 typ host");
        } else {
            EXPECT_EQ(gst_sdp_media_get_port(media), 0u) << "the data channel is refused";
        }
    }
    EXPECT_STREQ(gst_sdp_message_get_attribute_val(sdp, "group"), "BUNDLE v a");
    EXPECT_NE(gst_sdp_message_get_attribute_val(sdp, "ice-lite"), nullptr);
    gst_sdp_message_free(sdp);
    // The viewer's own numbers, and retransmissions on its rtx type tied to our SSRCs.
    EXPECT_NE(answer.find("m=video 40000 UDP/TLS/RTP/SAVPF 102 103\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("a=fmtp:103 apt=102\r\n"), std::string::npos);
    EXPECT_NE(answer.find("a=rtcp-fb:102 nack\r\n"), std::string::npos);
    EXPECT_NE(answer.find("a=ssrc-group:FID 11 12\r\n"), std::string::npos);
    EXPECT_NE(answer.find("a=rtpmap:109 OPUS/48000/2\r\n"), std::string::npos);
    EXPECT_NE(answer.find("a=ssrc:13 cname:relay-x\r\n"), std::string::npos);
}

TEST_F(AnswerWriterTest, WithoutRtxNoRetransmissionsAreAnnounced) {
    int video = -1, audio = -1;
    std::string answer = Answer(std::string(kHead) + Video(false), &video, &audio);
    EXPECT_EQ(video, 0);
    EXPECT_EQ(audio, -1);
    EXPECT_EQ(answer.find("rtx"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("a=rtcp-fb:102 nack\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("a=rtcp-fb:102 nack pli\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("a=group:BUNDLE v\r\n"), std::string::npos) << answer;
}

TEST_F(AnswerWriterTest, DtlsRoleFollowsTheOffer) {
    EXPECT_EQ(AnswerWriter::SetupFor("actpass"), "passive");
    EXPECT_EQ(AnswerWriter::SetupFor("active"), "passive");
    EXPECT_EQ(AnswerWriter::SetupFor("passive"), "active");
}

struct BadOffer {
    const char* name;
    std::string sdp;
    const char* reason;  // a part of the error text
};

class OfferTransportRefusesTest : public ::testing::TestWithParam<BadOffer> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(OfferTransportRefusesTest, WithAReason) {
    OfferTransport transport;
    std::string error;
    EXPECT_FALSE(OfferTransport::Parse(GetParam().sdp, &transport, &error));
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

std::string Without(std::string text, const std::string& part) {
    for (size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
    return text;
}

const BadOffer kBadOffers[] = {
    {"NotSdpAtAll", "hello", "no media section"},
    {"NoMedia", kHead, "no media section"},
    {"NoUfrag", Without(std::string(kHead) + Video(false), "a=ice-ufrag:Vw3X\r\n"), "ICE credentials"},
    {"ShortPassword", std::string(kHead) + Without(Video(false), "abcdefghijklmnop"), "ICE credentials"},
    {"UfragWithSpaces",
     [] {
         std::string t = std::string(kHead) + Video(false);
         t.replace(t.find("Vw3X"), 4, "V w3");
         return t;
     }(),
     "ICE credentials"},
    {"NoFingerprint", Without(std::string(kHead) + Video(false), "a=fingerprint:"), "fingerprint"},
    {"NoRtcpMux", Without(std::string(kHead) + Video(false), "a=rtcp-mux\r\n"), "rtcp-mux"},
    {"OddSetup",
     [] {
         std::string t = std::string(kHead) + Video(false);
         t.replace(t.find("actpass"), 7, "holdconn");
         return t;
     }(),
     "a=setup:holdconn"},
    {"TwoTransports",
     [] {
         std::string audio = Audio();
         audio.replace(audio.find("Vw3X"), 4, "Zz9Y");
         return std::string(kHead) + Video(false) + audio;
     }(),
     "different transports"},
    {"NoMid", Without(std::string(kHead) + Video(false), "a=mid:v\r\n"), "mid"},
};

INSTANTIATE_TEST_SUITE_P(Offers, OfferTransportRefusesTest, ::testing::ValuesIn(kBadOffers),
                         [](const ::testing::TestParamInfo<BadOffer>& info) { return info.param.name; });

}  // namespace

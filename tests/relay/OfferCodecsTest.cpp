// OfferCodecs: which payload types a viewer's offer gives our H.264 and Opus.
#include <gtest/gtest.h>
#include <gst/gst.h>

#include <string>

#include "OfferCodecs.h"

namespace {

const char* kHead = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

struct OfferCase {
    const char* name;
    std::string media;
    int h264;
    int opus;
};

class OfferCodecsTest : public ::testing::TestWithParam<OfferCase> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(OfferCodecsTest, FindsOurCodecs) {
    OfferCodecs codecs;
    std::string error;
    ASSERT_TRUE(OfferCodecs::Parse(std::string(kHead) + GetParam().media, &codecs, &error)) << error;
    EXPECT_EQ(codecs.h264PayloadType, GetParam().h264);
    EXPECT_EQ(codecs.opusPayloadType, GetParam().opus);
}

const OfferCase kOffers[] = {
    {"OurOwnNumbers",
     "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\na=recvonly\r\na=rtpmap:96 H264/90000\r\n"
     "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
     "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=recvonly\r\na=rtpmap:111 OPUS/48000/2\r\n",
     96, 111},
    {"BrowserNumbersPreferBaselineMode1",
     "m=video 9 UDP/TLS/RTP/SAVPF 96 102 106 127\r\na=sendrecv\r\na=rtpmap:96 VP8/90000\r\n"
     "a=rtpmap:102 H264/90000\r\na=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f\r\n"
     "a=rtpmap:106 H264/90000\r\na=fmtp:106 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f\r\n"
     "a=rtpmap:127 H264/90000\r\na=fmtp:127 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
     "m=audio 9 UDP/TLS/RTP/SAVPF 109 0\r\na=sendrecv\r\na=rtpmap:109 opus/48000/2\r\na=rtpmap:0 PCMU/8000\r\n",
     127, 109},
    {"OtherProfileMode1IsTheFallback",
     "m=video 9 UDP/TLS/RTP/SAVPF 100\r\na=rtpmap:100 H264/90000\r\n"
     "a=fmtp:100 packetization-mode=1;profile-level-id=4d001f\r\n",
     100, -1},
    {"OnlyMode0MeansNoH264",
     "m=video 9 UDP/TLS/RTP/SAVPF 100\r\na=rtpmap:100 H264/90000\r\na=fmtp:100 profile-level-id=42e01f\r\n", -1,
     -1},
    {"SendOnlySectionsCannotReceive",
     "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=sendonly\r\na=rtpmap:96 H264/90000\r\n"
     "a=fmtp:96 packetization-mode=1\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=inactive\r\n"
     "a=rtpmap:111 opus/48000/2\r\n",
     -1, -1},
    {"RejectedSectionIsSkippedForALaterOne",
     "m=video 0 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
     "m=video 9 UDP/TLS/RTP/SAVPF 98\r\na=rtpmap:98 H264/90000\r\na=fmtp:98 packetization-mode=1\r\n",
     98, -1},
    {"BundleOnlySectionAtPortZeroCounts",
     "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
     "m=audio 0 UDP/TLS/RTP/SAVPF 111\r\na=bundle-only\r\na=recvonly\r\na=rtpmap:111 OPUS/48000/2\r\n",
     96, 111},
};

INSTANTIATE_TEST_SUITE_P(Offers, OfferCodecsTest, ::testing::ValuesIn(kOffers),
                         [](const ::testing::TestParamInfo<OfferCase>& info) { return info.param.name; });

TEST(OfferCodecsParseTest, RefusesWhatIsNotSdpOrHasNoMedia) {
    gst_init(nullptr, nullptr);
    OfferCodecs codecs;
    std::string error;
    EXPECT_FALSE(OfferCodecs::Parse(kHead, &codecs, &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(OfferCodecs::Parse("", &codecs, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace

namespace {

TEST(OfferCodecsRtxTest, RetransmissionsOfTheChosenTypeOnly) {
    gst_init(nullptr, nullptr);
    const std::string offer = std::string(kHead) +
                              "m=video 9 UDP/TLS/RTP/SAVPF 100 101 127 121\r\n"
                              "a=rtpmap:100 H264/90000\r\na=fmtp:100 packetization-mode=1;profile-level-id=4d001f\r\n"
                              "a=rtpmap:101 rtx/90000\r\na=fmtp:101 apt=100\r\n"
                              "a=rtpmap:127 H264/90000\r\na=fmtp:127 packetization-mode=1;profile-level-id=42e01f\r\n"
                              "a=rtpmap:121 rtx/90000\r\na=fmtp:121 apt=127\r\n";
    OfferCodecs codecs;
    std::string error;
    ASSERT_TRUE(OfferCodecs::Parse(offer, &codecs, &error)) << error;
    EXPECT_EQ(codecs.h264PayloadType, 127);
    EXPECT_EQ(codecs.h264RtxPayloadType, 121);

    ASSERT_TRUE(OfferCodecs::Parse(std::string(kHead) +
                                       "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 H264/90000\r\n"
                                       "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f\r\n",
                                   &codecs, &error));
    EXPECT_EQ(codecs.h264RtxPayloadType, -1);
}

}  // namespace

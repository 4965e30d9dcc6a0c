// RtcpReader: compound packets written by GStreamer's RTCP library come out as the
// viewer meant them; malformed datagrams stop reading where they break, keeping what
// came before, and never read past the datagram.
#include <gst/rtp/gstrtcpbuffer.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "GstBytes.h"
#include "RtcpReader.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kViewer = 0x11223344;
constexpr uint32_t kVideo = 0xa0a0a0a0;
constexpr uint32_t kAudio = 0xb0b0b0b0;
constexpr uint32_t kStranger = 0x55555555;

// Builds a compound packet through GStreamer, one packet per call of add.
class GstCompound {
public:
    GstCompound() {
        gstbytes::EnsureInit();
        buffer_ = gst_rtcp_buffer_new(1400);
        gst_rtcp_buffer_map(buffer_, GST_MAP_READWRITE, &rtcp_);
    }
    ~GstCompound() {
        if (buffer_) {
            gst_rtcp_buffer_unmap(&rtcp_);
            gst_buffer_unref(buffer_);
        }
    }

    GstCompound& Add(GstRTCPType type, const std::function<void(GstRTCPPacket*)>& fill) {
        GstRTCPPacket packet;
        EXPECT_TRUE(gst_rtcp_buffer_add_packet(&rtcp_, type, &packet));
        fill(&packet);
        return *this;
    }
    GstCompound& ReceiverReport(std::initializer_list<uint32_t> reportedSsrcs) {
        return Add(GST_RTCP_TYPE_RR, [&](GstRTCPPacket* p) {
            gst_rtcp_packet_rr_set_ssrc(p, kViewer);
            uint32_t n = 0;
            for (uint32_t ssrc : reportedSsrcs) {
                ++n;
                gst_rtcp_packet_add_rb(p, ssrc, 10 * n, -3 + int(n), 70000 + n, 300 + n, 0x12340000 + n, 0x8000 + n);
            }
        });
    }
    GstCompound& Feedback(GstRTCPType type, GstRTCPFBType format, uint32_t media, const Bytes& fci) {
        return Add(type, [&](GstRTCPPacket* p) {
            gst_rtcp_packet_fb_set_type(p, format);
            gst_rtcp_packet_fb_set_sender_ssrc(p, kViewer);
            gst_rtcp_packet_fb_set_media_ssrc(p, media);
            if (!fci.empty()) {
                ASSERT_TRUE(gst_rtcp_packet_fb_set_fci_length(p, uint16_t(fci.size() / 4)));
                std::memcpy(gst_rtcp_packet_fb_get_fci(p), fci.data(), fci.size());
            }
        });
    }
    GstCompound& Nack(uint32_t media, std::initializer_list<std::pair<uint16_t, uint16_t>> entries) {
        Bytes fci;
        for (auto [pid, blp] : entries) fci.insert(fci.end(), {uint8_t(pid >> 8), uint8_t(pid), uint8_t(blp >> 8), uint8_t(blp)});
        return Feedback(GST_RTCP_TYPE_RTPFB, GST_RTCP_RTPFB_TYPE_NACK, media, fci);
    }
    GstCompound& Fir(uint32_t media, uint8_t sequence) {
        Bytes fci = {uint8_t(media >> 24), uint8_t(media >> 16), uint8_t(media >> 8), uint8_t(media), sequence, 0, 0, 0};
        return Feedback(GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_FIR, 0, fci);
    }
    GstCompound& Bye(std::initializer_list<uint32_t> ssrcs) {
        return Add(GST_RTCP_TYPE_BYE, [&](GstRTCPPacket* p) {
            for (uint32_t ssrc : ssrcs) gst_rtcp_packet_bye_add_ssrc(p, ssrc);
        });
    }
    GstCompound& Sdes(const char* cname) {
        return Add(GST_RTCP_TYPE_SDES, [&](GstRTCPPacket* p) {
            gst_rtcp_packet_sdes_add_item(p, kViewer);
            gst_rtcp_packet_sdes_add_entry(p, GST_RTCP_SDES_CNAME, uint8_t(std::strlen(cname)),
                                           reinterpret_cast<const guint8*>(cname));
        });
    }
    Bytes Finish() {
        gst_rtcp_buffer_unmap(&rtcp_);
        GstBuffer* b = buffer_;
        buffer_ = nullptr;
        return gstbytes::Take(b);
    }

private:
    GstBuffer* buffer_ = nullptr;
    GstRTCPBuffer rtcp_ = GST_RTCP_BUFFER_INIT;
};

RtcpFeedback Read(const Bytes& datagram) {
    RtcpReader reader{kVideo, kAudio};
    RtcpFeedback out;
    reader.Parse(datagram.data(), datagram.size(), out);
    return out;
}

std::vector<uint16_t> Sequences(const RtcpFeedback::NackList& list) {
    return std::vector<uint16_t>(list.sequences, list.sequences + list.count);
}

TEST(RtcpReaderTest, ReadsReceptionReportsAboutOurStreamsOnly) {
    Bytes datagram = GstCompound().ReceiverReport({kVideo, kStranger, kAudio}).Sdes("viewer@lan").Finish();
    RtcpFeedback fb = Read(datagram);
    ASSERT_TRUE(fb.valid);
    EXPECT_EQ(fb.packets, 2u);
    EXPECT_EQ(fb.senderSsrc, kViewer);
    ASSERT_EQ(fb.reportCount, 2u);
    const RtcpFeedback::Report& video = fb.reports[0];
    EXPECT_EQ(video.ssrc, kVideo);
    EXPECT_EQ(video.fractionLost, 10);
    EXPECT_EQ(video.cumulativeLost, -2);  // negative, as a 24-bit two's complement
    EXPECT_EQ(video.highestSequence, 70001u);
    EXPECT_EQ(video.jitter, 301u);
    EXPECT_EQ(video.lastSenderReport, 0x12340001u);
    EXPECT_EQ(video.delaySinceLastSenderReport, 0x8001u);
    const RtcpFeedback::Report& audio = fb.reports[1];
    EXPECT_EQ(audio.ssrc, kAudio);
    EXPECT_EQ(audio.fractionLost, 30);
    EXPECT_EQ(audio.cumulativeLost, 0);
    EXPECT_EQ(audio.lastSenderReport, 0x12340003u);
    EXPECT_FALSE(fb.pictureLoss);
    EXPECT_EQ(fb.nackCount, 0u);
    EXPECT_FALSE(fb.bye);
}

TEST(RtcpReaderTest, ReadsReportBlocksOfASenderReport) {
    Bytes datagram = GstCompound()
                         .Add(GST_RTCP_TYPE_SR,
                              [](GstRTCPPacket* p) {
                                  gst_rtcp_packet_sr_set_sender_info(p, kViewer, 1ull << 40, 5, 6, 7);
                                  gst_rtcp_packet_add_rb(p, kAudio, 255, 0x7fffff, 9, 10, 11, 12);
                              })
                         .Finish();
    RtcpFeedback fb = Read(datagram);
    ASSERT_TRUE(fb.valid);
    EXPECT_EQ(fb.senderSsrc, kViewer);
    ASSERT_EQ(fb.reportCount, 1u);
    EXPECT_EQ(fb.reports[0].ssrc, kAudio);
    EXPECT_EQ(fb.reports[0].fractionLost, 255);
    EXPECT_EQ(fb.reports[0].cumulativeLost, 0x7fffff);
    EXPECT_EQ(fb.reports[0].delaySinceLastSenderReport, 12u);
}

TEST(RtcpReaderTest, KeyFrameRequestsForOurStreams) {
    struct Case {
        const char* name;
        Bytes datagram;
        bool asked;
        bool fir;
        uint8_t firSequence;
    };
    const Bytes none;
    const Case cases[] = {
        {"PictureLoss", GstCompound().ReceiverReport({}).Feedback(GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_PLI, kVideo, none).Finish(),
         true, false, 0},
        {"LonePictureLoss", GstCompound().Feedback(GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_PLI, kVideo, none).Finish(), true,
         false, 0},
        {"PictureLossForAnotherSource",
         GstCompound().ReceiverReport({}).Feedback(GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_PLI, kStranger, none).Finish(), false,
         false, 0},
        {"FullIntraRequest", GstCompound().ReceiverReport({}).Fir(kVideo, 7).Finish(), true, true, 7},
        {"FullIntraRequestForAnotherSource", GstCompound().ReceiverReport({}).Fir(kStranger, 7).Finish(), false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtcpFeedback fb = Read(c.datagram);
        EXPECT_TRUE(fb.valid);
        EXPECT_EQ(fb.senderSsrc, kViewer);
        EXPECT_EQ(fb.pictureLoss, c.asked);
        EXPECT_EQ(fb.pictureLossSsrc, c.asked ? kVideo : 0u);
        EXPECT_EQ(fb.fir, c.fir);
        EXPECT_EQ(fb.firSequence, c.firSequence);
    }
}

TEST(RtcpReaderTest, ExpandsNacksPerStreamAcrossTheSequenceWrap) {
    Bytes datagram = GstCompound()
                         .ReceiverReport({kVideo})
                         .Nack(kVideo, {{65534, 0x0005}, {100, 0x8000}})
                         .Nack(kStranger, {{1, 0}})
                         .Nack(kAudio, {{42, 0}})
                         .Nack(kVideo, {{500, 0}})
                         .Finish();
    RtcpFeedback fb = Read(datagram);
    ASSERT_TRUE(fb.valid);
    EXPECT_EQ(fb.packets, 5u);
    ASSERT_EQ(fb.nackCount, 2u);
    EXPECT_EQ(fb.nacks[0].mediaSsrc, kVideo);
    // 65534, then bits 0 and 2 of the mask: 65535 and (wrapped) 1.
    EXPECT_EQ(Sequences(fb.nacks[0]), (std::vector<uint16_t>{65534, 65535, 1, 100, 116, 500}));
    EXPECT_FALSE(fb.nacks[0].truncated);
    EXPECT_EQ(fb.nacks[1].mediaSsrc, kAudio);
    EXPECT_EQ(Sequences(fb.nacks[1]), (std::vector<uint16_t>{42}));
}

TEST(RtcpReaderTest, BoundsAHugeNackFanOut) {
    GstCompound compound;
    compound.ReceiverReport({});
    Bytes fci;
    for (int i = 0; i < 40; ++i) {
        const uint16_t pid = uint16_t(i * 17);
        fci.insert(fci.end(), {uint8_t(pid >> 8), uint8_t(pid), 0xff, 0xff});
    }
    compound.Feedback(GST_RTCP_TYPE_RTPFB, GST_RTCP_RTPFB_TYPE_NACK, kVideo, fci);
    RtcpFeedback fb = Read(compound.Finish());
    ASSERT_TRUE(fb.valid);
    ASSERT_EQ(fb.nackCount, 1u);
    const RtcpFeedback::NackList& list = fb.nacks[0];
    EXPECT_EQ(list.count, RtcpFeedback::kMaxNacksPerStream);
    EXPECT_TRUE(list.truncated);
    // The first 256 of the 680 asked for, in order.
    for (size_t i = 0; i < list.count; ++i) ASSERT_EQ(list.sequences[i], uint16_t(i)) << i;
}

TEST(RtcpReaderTest, ReportsGoodbyes) {
    Bytes datagram = GstCompound().ReceiverReport({}).Bye({kViewer, 0x99}).Finish();
    RtcpFeedback fb = Read(datagram);
    ASSERT_TRUE(fb.valid);
    EXPECT_TRUE(fb.bye);
    ASSERT_EQ(fb.byeCount, 2u);
    EXPECT_EQ(fb.byeSsrcs[0], kViewer);
    EXPECT_EQ(fb.byeSsrcs[1], 0x99u);
}

TEST(RtcpReaderTest, RecognisesOnlyTheSsrcsItWasGiven) {
    RtcpReader reader;
    for (uint32_t i = 0; i < RtcpFeedback::kMaxMediaSsrcs; ++i) EXPECT_TRUE(reader.AddMediaSsrc(100 + i));
    EXPECT_TRUE(reader.AddMediaSsrc(100));  // already known
    EXPECT_FALSE(reader.AddMediaSsrc(kVideo));
    EXPECT_TRUE(reader.IsOurs(107));
    EXPECT_FALSE(reader.IsOurs(kVideo));
}

// Hand-made datagrams, each exactly as large as its bytes, so that a read past the end
// is a read past a heap block.
struct Malformed {
    const char* name;
    Bytes datagram;
    size_t packets;          // well-formed packets read before the fault
    size_t reports;          // reports about our streams kept from those
    bool pictureLoss;
};

void PrintTo(const Malformed& m, std::ostream* os) { *os << m.name; }

// An RR from the viewer with one report block about kVideo: 32 bytes.
Bytes GoodReceiverReport() {
    return {0x81, 201, 0, 7,    0x11, 0x22, 0x33, 0x44, 0xa0, 0xa0, 0xa0, 0xa0, 5, 0, 0, 1,
            0,    0,   1, 0x00, 0,    0,    0,    9,    0,    0,    0,    0,    0, 0, 0, 0};
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kPli = {0x81, 206, 0, 2, 0x11, 0x22, 0x33, 0x44, 0xa0, 0xa0, 0xa0, 0xa0};

const Malformed kMalformed[] = {
    {"Empty", {}, 0, 0, false},
    {"ShorterThanAHeader", {0x80, 201, 0}, 0, 0, false},
    {"VersionOne", {0x40, 201, 0, 1, 0x11, 0x22, 0x33, 0x44}, 0, 0, false},
    {"VersionOneAfterAGoodPacket", Join(GoodReceiverReport(), {0x41, 206, 0, 2, 0x11, 0x22, 0x33, 0x44, 0xa0, 0xa0, 0xa0, 0xa0}),
     1, 1, false},
    {"LengthPastTheEnd", {0x80, 201, 0, 2, 0x11, 0x22, 0x33, 0x44}, 0, 0, false},
    {"LengthPastTheEndOfTheSecondPacket", Join(GoodReceiverReport(), {0x81, 206, 0, 3, 0x11, 0x22, 0x33, 0x44, 0xa0, 0xa0, 0xa0, 0xa0}),
     1, 1, false},
    {"ZeroLengthReceiverReport", {0x80, 201, 0, 0}, 0, 0, false},
    {"ReportCountBeyondTheLength", {0x82, 201, 0, 7, 0x11, 0x22, 0x33, 0x44, 0xa0, 0xa0, 0xa0, 0xa0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     0, 0, false},
    {"SenderReportWithoutSenderInfo", {0x80, 200, 0, 1, 0x11, 0x22, 0x33, 0x44}, 0, 0, false},
    {"PictureLossWithoutMediaSource", Join(GoodReceiverReport(), {0x81, 206, 0, 1, 0x11, 0x22, 0x33, 0x44}), 1, 1, false},
    {"NackWithoutEntries", Join(kPli, {0x81, 205, 0, 2, 0x11, 0x22, 0x33, 0x44, 0xa0, 0xa0, 0xa0, 0xa0}), 1, 0, true},
    {"FullIntraRequestWithTruncatedEntry",
     Join(kPli, {0x84, 206, 0, 3, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0xa0, 0xa0, 0xa0, 0xa0}), 1, 0, true},
    {"ByeCountBeyondTheLength", Join(kPli, {0x83, 203, 0, 2, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 1}), 1, 0, true},
    // A padded PLI that would be fine as the last packet, followed by another.
    {"PaddingOnAPacketThatIsNotLast",
     Join({0xa1, 206, 0, 3, 0x11, 0x22, 0x33, 0x44, 0xa0, 0xa0, 0xa0, 0xa0, 0, 0, 0, 4}, kPli), 0, 0, false},
    {"PaddingLongerThanThePacket", Join(kPli, {0xa0, 203, 0, 1, 0, 0, 0, 9}), 1, 0, true},
    {"PaddingOfZero", Join(kPli, {0xa0, 203, 0, 1, 0, 0, 0, 0}), 1, 0, true},
    {"NotRtcpAtAll", {0x80, 96, 0, 1, 0x11, 0x22, 0x33, 0x44}, 0, 0, false},
    {"TrailingBytes", Join(kPli, {0x80, 201}), 1, 0, true},
};

class RtcpReaderMalformedTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(RtcpReaderMalformedTest, StopsAtTheFaultAndKeepsWhatCameBefore) {
    const Malformed& c = GetParam();
    // A copy on the heap of exactly the datagram's size.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.datagram.size() + 0]);
    if (!c.datagram.empty()) std::memcpy(exact.get(), c.datagram.data(), c.datagram.size());
    RtcpReader reader{kVideo, kAudio};
    RtcpFeedback fb;
    fb.valid = true;
    fb.reportCount = 5;  // stale contents must not survive
    EXPECT_FALSE(reader.Parse(c.datagram.empty() ? nullptr : exact.get(), c.datagram.size(), fb));
    EXPECT_FALSE(fb.valid);
    EXPECT_EQ(fb.packets, c.packets);
    EXPECT_EQ(fb.reportCount, c.reports);
    EXPECT_EQ(fb.pictureLoss, c.pictureLoss);
    EXPECT_EQ(fb.nackCount, 0u);
    if (c.packets > 0) {
        EXPECT_EQ(fb.senderSsrc, kViewer);
    }
}

INSTANTIATE_TEST_SUITE_P(Datagrams, RtcpReaderMalformedTest, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<Malformed>& info) { return info.param.name; });

TEST(RtcpReaderTest, AcceptsPaddingOnTheLastPacket) {
    // PLI with four bytes of padding: length 3 words after the header.
    Bytes datagram = {0xa1, 206, 0, 3, 0x11, 0x22, 0x33, 0x44, 0xa0, 0xa0, 0xa0, 0xa0, 0, 0, 0, 4};
    RtcpFeedback fb = Read(datagram);
    EXPECT_TRUE(fb.valid);
    EXPECT_TRUE(fb.pictureLoss);
}

}  // namespace

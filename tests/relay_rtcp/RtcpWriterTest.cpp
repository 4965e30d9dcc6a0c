// RtcpWriter: GStreamer's RTCP library accepts what it writes and reads back the same
// sender info, CNAME and goodbye sources; a buffer too small gets nothing.
#include <gst/rtp/gstrtcpbuffer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GstBytes.h"
#include "RtcpReader.h"
#include "RtcpWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

RtcpWriter::SenderInfo Info() {
    RtcpWriter::SenderInfo info;
    info.ssrc = 0xa0a0a0a0;
    info.ntpTime = 0xe1234567'89abcdefull;
    info.rtpTimestamp = 0xfffffff0;
    info.packetCount = 12345;
    info.octetCount = 0x87654321;
    return info;
}

Bytes Report(const std::string& cname) {
    Bytes out(RtcpWriter::SenderReportSize(cname.size()));
    EXPECT_EQ(RtcpWriter::SenderReport(Info(), cname, out.data(), out.size()), out.size());
    return out;
}

struct GstRead {
    bool valid = false;
    guint32 ssrc = 0;
    guint64 ntp = 0;
    guint32 rtp = 0, packets = 0, octets = 0;
    guint32 sdesSsrc = 0;
    std::string cname;
    std::vector<guint32> byeSsrcs;
    int packetCount = 0;
};

GstRead ReadWithGst(const Bytes& datagram) {
    GstRead r;
    gstbytes::EnsureInit();
    r.valid = gst_rtcp_buffer_validate_data(const_cast<guint8*>(datagram.data()), datagram.size());
    if (!r.valid) return r;
    GstBuffer* buffer = gstbytes::Wrap(datagram);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp);
    GstRTCPPacket packet;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet)) {
        ++r.packetCount;
        switch (gst_rtcp_packet_get_type(&packet)) {
        case GST_RTCP_TYPE_SR:
            gst_rtcp_packet_sr_get_sender_info(&packet, &r.ssrc, &r.ntp, &r.rtp, &r.packets, &r.octets);
            EXPECT_EQ(gst_rtcp_packet_get_rb_count(&packet), 0u);
            break;
        case GST_RTCP_TYPE_SDES:
            EXPECT_EQ(gst_rtcp_packet_sdes_get_item_count(&packet), 1u);
            if (gst_rtcp_packet_sdes_first_item(&packet)) {
                r.sdesSsrc = gst_rtcp_packet_sdes_get_ssrc(&packet);
                GstRTCPSDESType type;
                guint8 length = 0;
                guint8* data = nullptr;
                if (gst_rtcp_packet_sdes_first_entry(&packet) &&
                    gst_rtcp_packet_sdes_get_entry(&packet, &type, &length, &data) && type == GST_RTCP_SDES_CNAME) {
                    r.cname.assign(reinterpret_cast<char*>(data), length);
                }
                EXPECT_FALSE(gst_rtcp_packet_sdes_next_entry(&packet));
            }
            break;
        case GST_RTCP_TYPE_BYE:
            for (guint i = 0; i < gst_rtcp_packet_bye_get_ssrc_count(&packet); ++i)
                r.byeSsrcs.push_back(gst_rtcp_packet_bye_get_nth_ssrc(&packet, i));
            break;
        default:
            ADD_FAILURE() << "unexpected packet type " << gst_rtcp_packet_get_type(&packet);
        }
    }
    gst_rtcp_buffer_unmap(&rtcp);
    gst_buffer_unref(buffer);
    return r;
}

TEST(RtcpWriterTest, GStreamerReadsTheSenderReportAndCname) {
    // CNAME lengths that need 4, 3, 2 and 1 bytes to end the chunk on a word.
    for (std::string cname : {"ab", "abc", "abcd", "relay-7f3a@example"}) {
        SCOPED_TRACE(cname);
        Bytes datagram = Report(cname);
        EXPECT_EQ(datagram.size() % 4, 0u);
        GstRead r = ReadWithGst(datagram);
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(r.packetCount, 2);
        EXPECT_EQ(r.ssrc, 0xa0a0a0a0u);
        EXPECT_EQ(r.ntp, 0xe1234567'89abcdefull);
        EXPECT_EQ(r.rtp, 0xfffffff0u);
        EXPECT_EQ(r.packets, 12345u);
        EXPECT_EQ(r.octets, 0x87654321u);
        EXPECT_EQ(r.sdesSsrc, 0xa0a0a0a0u);
        EXPECT_EQ(r.cname, cname);
    }
}

TEST(RtcpWriterTest, AGoodbyeAppendedToTheReportIsOneCompound) {
    Bytes datagram = Report("relay");
    const uint32_t ssrcs[] = {0xa0a0a0a0, 0xb0b0b0b0};
    const size_t reportSize = datagram.size();
    datagram.resize(reportSize + 64);
    const size_t byeSize = RtcpWriter::Bye(ssrcs, 2, datagram.data() + reportSize, 64);
    ASSERT_EQ(byeSize, 12u);
    datagram.resize(reportSize + byeSize);
    GstRead r = ReadWithGst(datagram);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.packetCount, 3);
    EXPECT_EQ(r.byeSsrcs, (std::vector<guint32>{0xa0a0a0a0, 0xb0b0b0b0}));

    // Our own reader agrees with GStreamer about the whole compound.
    RtcpReader reader{0xa0a0a0a0};
    RtcpFeedback fb;
    ASSERT_TRUE(reader.Parse(datagram.data(), datagram.size(), fb));
    EXPECT_EQ(fb.packets, 3u);
    EXPECT_EQ(fb.senderSsrc, 0xa0a0a0a0u);
    ASSERT_EQ(fb.byeCount, 2u);
    EXPECT_EQ(fb.byeSsrcs[1], 0xb0b0b0b0u);
}

TEST(RtcpWriterTest, RefusesWhatDoesNotFitOrCannotBeSaid) {
    const std::string cname = "relay";
    const size_t needed = RtcpWriter::SenderReportSize(cname.size());
    Bytes buffer(needed + 8, 0xee);
    EXPECT_EQ(RtcpWriter::SenderReport(Info(), cname, buffer.data(), needed - 1), 0u);
    EXPECT_EQ(RtcpWriter::SenderReport(Info(), "", buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(RtcpWriter::SenderReport(Info(), std::string(256, 'x'), buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(RtcpWriter::SenderReport(Info(), std::string(255, 'x'), buffer.data(), buffer.size()), 0u);
    Bytes large(RtcpWriter::SenderReportSize(255));
    EXPECT_EQ(RtcpWriter::SenderReport(Info(), std::string(255, 'x'), large.data(), large.size()), large.size());
    EXPECT_TRUE(ReadWithGst(large).valid);
    // Nothing written past the reported size.
    EXPECT_EQ(RtcpWriter::SenderReport(Info(), cname, buffer.data(), buffer.size()), needed);
    for (size_t i = needed; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xee) << i;

    uint32_t ssrcs[32] = {};
    EXPECT_EQ(RtcpWriter::Bye(ssrcs, 0, buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(RtcpWriter::Bye(ssrcs, 32, buffer.data(), 1024), 0u);
    EXPECT_EQ(RtcpWriter::Bye(ssrcs, 2, buffer.data(), 11), 0u);
    Bytes full(4 + 4 * 31);
    EXPECT_EQ(RtcpWriter::Bye(ssrcs, 31, full.data(), full.size()), full.size());
}

}  // namespace

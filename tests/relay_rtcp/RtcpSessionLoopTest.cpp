// A viewer's RTP session (GStreamer's rtpsession) receives our stream and our sender
// report; the receiver report it sends back is read by RtcpReader, and its echo of our
// report gives a round-trip time of about nothing, as it should on one machine.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "GstBytes.h"
#include "RtcpClock.h"
#include "RtcpReader.h"
#include "RtcpWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kVideo = 0xa0a0a0a0;

Bytes RtpPacket(uint16_t seq, uint32_t timestamp) {
    Bytes p = {0x80, 96, uint8_t(seq >> 8), uint8_t(seq), uint8_t(timestamp >> 24), uint8_t(timestamp >> 16),
               uint8_t(timestamp >> 8), uint8_t(timestamp), uint8_t(kVideo >> 24), uint8_t(kVideo >> 16),
               uint8_t(kVideo >> 8), uint8_t(kVideo)};
    p.resize(200, 0x41);
    return p;
}

TEST(RtcpSessionLoopTest, AViewersSessionEchoesOurSenderReport) {
    gstbytes::EnsureInit();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "rtpsession name=session rtcp-min-interval=100000000 "
        "appsrc name=rtp format=time do-timestamp=true "
        "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96 "
        "! session.recv_rtp_sink session.recv_rtp_src ! appsink name=media sync=false async=false "
        "appsrc name=rtcp format=time do-timestamp=true caps=application/x-rtcp ! session.recv_rtcp_sink "
        "session.send_rtcp_src ! appsink name=out sync=false async=false",
        &error);
    if (pipeline == nullptr) {
        const std::string message = error ? error->message : "?";
        g_clear_error(&error);
        GTEST_SKIP() << "no rtpsession: " << message;
    }
    GstElement* rtp = gst_bin_get_by_name(GST_BIN(pipeline), "rtp");
    GstElement* rtcp = gst_bin_get_by_name(GST_BIN(pipeline), "rtcp");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstElement* media = gst_bin_get_by_name(GST_BIN(pipeline), "media");
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    for (uint16_t seq = 1; seq <= 10; ++seq) {
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(rtp), gstbytes::Wrap(RtpPacket(seq, 3000u * seq))), GST_FLOW_OK);
    }
    // RTP and RTCP reach the session on threads of their own: our report goes in only
    // once the last packet has come through, or the answer may count none of them.
    bool passed = false;
    const auto mediaDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!passed && std::chrono::steady_clock::now() < mediaDeadline) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(media), GST_SECOND);
        if (sample == nullptr) continue;
        const Bytes packet = gstbytes::Take(gst_buffer_ref(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
        passed = packet.size() >= 4 && ((packet[2] << 8) | packet[3]) == 10;
    }
    ASSERT_TRUE(passed) << "the session did not pass our packets on";
    RtcpWriter::SenderInfo info;
    info.ssrc = kVideo;
    info.ntpTime = RtcpClock::NtpNow();
    info.rtpTimestamp = 30000;
    info.packetCount = 10;
    info.octetCount = 10 * 188;
    Bytes report(RtcpWriter::SenderReportSize(5));
    ASSERT_EQ(RtcpWriter::SenderReport(info, "relay", report.data(), report.size()), report.size());
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(rtcp), gstbytes::Wrap(report)), GST_FLOW_OK);

    RtcpReader reader{kVideo};
    bool echoed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!echoed && std::chrono::steady_clock::now() < deadline) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), GST_SECOND);
        if (sample == nullptr) continue;
        const Bytes datagram = gstbytes::Take(gst_buffer_ref(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
        const uint32_t arrival = RtcpClock::CompactNtp(RtcpClock::NtpNow());
        RtcpFeedback fb;
        ASSERT_TRUE(reader.Parse(datagram.data(), datagram.size(), fb));
        EXPECT_NE(fb.senderSsrc, kVideo);
        for (size_t i = 0; i < fb.reportCount; ++i) {
            const RtcpFeedback::Report& r = fb.reports[i];
            if (r.ssrc != kVideo || r.lastSenderReport == 0) continue;
            echoed = true;
            EXPECT_EQ(r.lastSenderReport, RtcpClock::CompactNtp(info.ntpTime));
            EXPECT_EQ(r.highestSequence, 10u);
            const int64_t roundTrip = RtcpClock::RoundTripMicros(arrival, r.lastSenderReport, r.delaySinceLastSenderReport);
            EXPECT_GE(roundTrip, 0);
            EXPECT_LT(roundTrip, 1000000);
        }
    }
    EXPECT_TRUE(echoed) << "no receiver report echoed our sender report";

    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(rtp);
    gst_object_unref(rtcp);
    gst_object_unref(out);
    gst_object_unref(media);
    gst_object_unref(pipeline);
}

}  // namespace

// RtxPacketizer: originals built with GStreamer's RTP buffer code come out as
// retransmissions GStreamer reads with the right header, OSN and payload, and that a
// viewer's own retransmission receiver turns back into the original packet.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GstBytes.h"
#include "RtxPacketizer.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Original {
    uint16_t seq = 4711;
    uint32_t timestamp = 0xdeadbeef;
    bool marker = true;
    uint8_t csrcs = 0;
    bool extension = false;
    uint8_t padding = 0;
    size_t payload = 30;
};

Bytes Payload(size_t n) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 13 + 1);
    return p;
}

Bytes BuildWithGst(const Original& o) {
    gstbytes::EnsureInit();
    GstBuffer* buffer = gst_rtp_buffer_new_allocate(o.payload, o.padding, o.csrcs);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp);
    gst_rtp_buffer_set_payload_type(&rtp, 96);
    gst_rtp_buffer_set_seq(&rtp, o.seq);
    gst_rtp_buffer_set_timestamp(&rtp, o.timestamp);
    gst_rtp_buffer_set_ssrc(&rtp, 0xa0a0a0a0);
    gst_rtp_buffer_set_marker(&rtp, o.marker);
    for (uint8_t i = 0; i < o.csrcs; ++i) gst_rtp_buffer_set_csrc(&rtp, i, 0xc0000000u + i);
    if (o.extension) {
        const guint8 abs[3] = {1, 2, 3};
        EXPECT_TRUE(gst_rtp_buffer_add_extension_onebyte_header(&rtp, 3, abs, sizeof abs));
    }
    Bytes payload = Payload(o.payload);
    // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
    if (!payload.empty()) std::memcpy(gst_rtp_buffer_get_payload(&rtp), payload.data(), payload.size());
    gst_rtp_buffer_unmap(&rtp);
    return gstbytes::Take(buffer);
}

TEST(RtxPacketizerTest, GStreamerReadsTheRetransmission) {
    struct Case {
        const char* name;
        Original original;
    };
    Original plain;
    Original unmarked;
    unmarked.marker = false;
    unmarked.seq = 65535;
    Original withCsrcs;
    withCsrcs.csrcs = 2;
    Original withExtension;
    withExtension.extension = true;
    Original padded;
    padded.padding = 7;
    padded.csrcs = 1;
    padded.extension = true;
    Original empty;
    empty.payload = 0;
    const Case cases[] = {{"Plain", plain},       {"Unmarked", unmarked}, {"Csrcs", withCsrcs},
                          {"Extension", withExtension}, {"Padded", padded},     {"EmptyPayload", empty}};

    RtxPacketizer rtx(0xb1b1b1b1, 97, 65534);
    uint16_t expectedSeq = 65534;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Original& o = c.original;
        Bytes original = BuildWithGst(o);
        Bytes out(RtxPacketizer::MaxSize(original.size()));
        const size_t n = rtx.Packetize(original.data(), original.size(), out.data(), out.size());
        ASSERT_GT(n, 0u);
        out.resize(n);

        GstBuffer* buffer = gstbytes::Wrap(out);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        ASSERT_TRUE(gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp));
        EXPECT_EQ(gst_rtp_buffer_get_payload_type(&rtp), 97);
        EXPECT_EQ(gst_rtp_buffer_get_ssrc(&rtp), 0xb1b1b1b1u);
        EXPECT_EQ(gst_rtp_buffer_get_seq(&rtp), expectedSeq);
        EXPECT_EQ(gst_rtp_buffer_get_timestamp(&rtp), o.timestamp);
        EXPECT_EQ(bool(gst_rtp_buffer_get_marker(&rtp)), o.marker);
        EXPECT_FALSE(gst_rtp_buffer_get_padding(&rtp));
        ASSERT_EQ(gst_rtp_buffer_get_csrc_count(&rtp), o.csrcs);
        for (uint8_t i = 0; i < o.csrcs; ++i) EXPECT_EQ(gst_rtp_buffer_get_csrc(&rtp, i), 0xc0000000u + i);
        gpointer ext = nullptr;
        guint extSize = 0;
        EXPECT_EQ(bool(gst_rtp_buffer_get_extension_onebyte_header(&rtp, 3, 0, &ext, &extSize)), o.extension);
        if (o.extension) {
            ASSERT_EQ(extSize, 3u);
            EXPECT_EQ(Bytes(static_cast<guint8*>(ext), static_cast<guint8*>(ext) + 3), (Bytes{1, 2, 3}));
        }
        const guint8* payload = static_cast<const guint8*>(gst_rtp_buffer_get_payload(&rtp));
        const guint payloadSize = gst_rtp_buffer_get_payload_len(&rtp);
        ASSERT_EQ(payloadSize, o.payload + 2);
        EXPECT_EQ((payload[0] << 8) | payload[1], o.seq);
        EXPECT_EQ(Bytes(payload + 2, payload + payloadSize), Payload(o.payload));
        gst_rtp_buffer_unmap(&rtp);
        gst_buffer_unref(buffer);
        ++expectedSeq;
    }
    EXPECT_EQ(rtx.NextSequence(), expectedSeq);
}

TEST(RtxPacketizerTest, AViewersRetransmissionReceiverRestoresTheOriginal) {
    gstbytes::EnsureInit();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src format=time caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264 "
        "! rtprtxreceive name=rtx ! appsink name=sink sync=false",
        &error);
    if (pipeline == nullptr) {
        const std::string message = error ? error->message : "?";
        g_clear_error(&error);
        GTEST_SKIP() << "no rtprtxreceive: " << message;
    }
    GstElement* rtxReceive = gst_bin_get_by_name(GST_BIN(pipeline), "rtx");
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    // Keyed by the original payload type, valued by its RTX type.
    GstStructure* ptMap = gst_structure_new("application/x-rtp-pt-map", "96", G_TYPE_UINT, 97u, nullptr);
    g_object_set(rtxReceive, "payload-type-map", ptMap, nullptr);
    gst_structure_free(ptMap);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    Original o;
    o.csrcs = 1;
    o.extension = true;
    o.marker = false;
    const Bytes original = BuildWithGst(o);
    RtxPacketizer rtx(0xb1b1b1b1, 97, 300);
    Bytes packet(RtxPacketizer::MaxSize(original.size()));
    packet.resize(rtx.Packetize(original.data(), original.size(), packet.data(), packet.size()));
    ASSERT_FALSE(packet.empty());

    // The request the viewer's jitter buffer makes before our answer can be matched to it.
    GstPad* srcPad = gst_element_get_static_pad(rtxReceive, "src");
    gst_pad_send_event(srcPad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                                    gst_structure_new("GstRTPRetransmissionRequest", "seqnum", G_TYPE_UINT,
                                                                      guint(o.seq), "ssrc", G_TYPE_UINT, 0xa0a0a0a0u,
                                                                      nullptr)));
    gst_object_unref(srcPad);
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), gstbytes::Wrap(packet)), GST_FLOW_OK);

    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
    ASSERT_NE(sample, nullptr);
    GstBuffer* restored = gst_buffer_ref(gst_sample_get_buffer(sample));
    gst_sample_unref(sample);
    EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(restored, GST_RTP_BUFFER_FLAG_RETRANSMISSION));
    EXPECT_EQ(gstbytes::Take(restored), original);

    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(rtxReceive);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

TEST(RtxPacketizerTest, RefusesMalformedOriginalsAndSmallBuffers) {
    Original withExtension;
    withExtension.extension = true;
    withExtension.csrcs = 1;
    const Bytes good = BuildWithGst(withExtension);  // 12 + 4 + 8 + 30 bytes
    ASSERT_EQ(good.size(), 54u);
    struct Case {
        const char* name;
        Bytes original;
    };
    auto edit = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    const Case cases[] = {
        {"ShorterThanAHeader", Bytes(good.begin(), good.begin() + 11)},
        {"VersionOne", edit(0, uint8_t((good[0] & 0x3f) | 0x40))},
        {"CsrcsPastTheEnd", edit(0, uint8_t(good[0] | 0x0f))},
        {"ExtensionHeaderCutOff", Bytes(good.begin(), good.begin() + 18)},
        {"ExtensionPastTheEnd", edit(19, 40)},
        {"PaddingLongerThanThePayload", edit(53, 31)},
    };
    RtxPacketizer rtx(1, 97, 10);
    Bytes out(1500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes exact = c.original;
        if (std::string(c.name) == "PaddingLongerThanThePayload") exact[0] |= 0x20;
        EXPECT_EQ(rtx.Packetize(exact.data(), exact.size(), out.data(), out.size()), 0u);
    }
    EXPECT_EQ(rtx.Packetize(good.data(), good.size(), out.data(), good.size() + 1), 0u);
    EXPECT_EQ(rtx.NextSequence(), 10);  // refusals use up no sequence number
    EXPECT_EQ(rtx.Packetize(good.data(), good.size(), out.data(), good.size() + 2), good.size() + 2);
    EXPECT_EQ(rtx.NextSequence(), 11);
}

}  // namespace

// A viewer that numbers its codecs as another WebRTC endpoint might (H.264 on 102,
// Opus on 109), made straight from webrtcbin. It records the payload types and SSRCs
// of the RTP it receives and counts the H.264 access units. Made lossy, it asks for
// retransmissions (NACK, RTX) and drops every n-th H.264 packet as it arrives, before
// its jitter buffer sees it, counting what was dropped and what came again.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "GstPromiseWaiter.h"
#include "GstWebrtcUtil.h"

namespace relaytest {

class ForeignViewer {
public:
    static constexpr int kH264Type = 102;
    static constexpr int kOpusType = 109;

    explicit ForeignViewer(int dropVideoEvery = 0) : dropVideoEvery_(dropVideoEvery) {
        qjgst::EnsureGstInit();
        pipeline_ = gst_pipeline_new(nullptr);
        webrtcbin_ = gst_element_factory_make("webrtcbin", nullptr);
        g_object_set(webrtcbin_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        gst_bin_add(GST_BIN(pipeline_), webrtcbin_);
        qjgst::ConfineIce(webrtcbin_);
        g_signal_connect(webrtcbin_, "pad-added", G_CALLBACK(&ForeignViewer::OnPadAdded), this);
        AddReceiver("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=102,"
                    "packetization-mode=(string)1,profile-level-id=(string)42e01f",
                    dropVideoEvery_ > 0);
        AddReceiver("application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=109,"
                    "encoding-params=(string)2",
                    // webrtcbin applies the last bundled transceiver's choice to every
                    // stream of the transport: ask on both or on neither.
                    dropVideoEvery_ > 0);
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~ForeignViewer() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }

    // The offer with its candidates, or an empty text.
    std::string Offer() {
        GstWebRTCSessionDescription* offer = nullptr;
        {
            qjgst::GstPromiseWaiter waiter;
            g_signal_emit_by_name(webrtcbin_, "create-offer", nullptr, waiter.Promise());
            const GstStructure* reply = waiter.Wait(5000);
            if (reply) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
        }
        if (!offer) return std::string();
        qjgst::GstPromiseWaiter waiter;
        g_signal_emit_by_name(webrtcbin_, "set-local-description", offer, waiter.Promise());
        gst_webrtc_session_description_free(offer);
        if (!waiter.Wait(5000) || !qjgst::WaitIceGatheringComplete(webrtcbin_, 5000)) return std::string();
        return qjgst::LocalDescriptionText(webrtcbin_);
    }

    // The end (marker packet) of the first H.264 picture is lost on the way, before
    // decryption, as on the network: a copy sent again is still taken. Before Answer().
    void LoseEndOfFirstPicture() { loseEndOfFirstPicture_ = true; }

    bool Answer(const std::string& sdp) {
        GstSDPMessage* message = nullptr;
        if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK) return false;
        GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
        qjgst::GstPromiseWaiter waiter;
        g_signal_emit_by_name(webrtcbin_, "set-remote-description", answer, waiter.Promise());
        gst_webrtc_session_description_free(answer);
        if (!waiter.Wait(5000)) return false;
        if (dropVideoEvery_ > 0) {
            // Where decrypted RTP enters the RTP session, ahead of retransmission
            // handling and the jitter buffer.
            GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtcbin_), "rtpbin");
            GstPad* pad = rtpbin ? gst_element_get_static_pad(rtpbin, "recv_rtp_sink_0") : nullptr;
            if (pad) {
                gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &ForeignViewer::OnIncoming, this, nullptr);
                gst_object_unref(pad);
            }
            if (rtpbin) gst_object_unref(rtpbin);
            if (!pad) return false;
        }
        if (loseEndOfFirstPicture_) {
            // The SRTP decoder's input: RTP headers are in the clear there, and a packet
            // dropped before it was never seen by its replay check.
            GstElement* srtpdec = FindByFactory(GST_BIN(webrtcbin_), "srtpdec");
            GstPad* pad = srtpdec ? gst_element_get_static_pad(srtpdec, "rtp_sink") : nullptr;
            if (pad) {
                gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &ForeignViewer::OnEncrypted, this, nullptr);
                gst_object_unref(pad);
            }
            if (srtpdec) gst_object_unref(srtpdec);
            if (!pad) return false;
        }
        return true;
    }

    int DroppedVideo() const { return dropped_.load(); }
    int Retransmissions() const { return retransmissions_.load(); }

    int AccessUnits() const { return accessUnits_.load(); }
    std::set<int> PayloadTypes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return payloadTypes_;
    }

private:
    void AddReceiver(const char* capsText, bool nack) {
        GstCaps* caps = gst_caps_from_string(capsText);
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(webrtcbin_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                              &transceiver);
        if (transceiver) {
            if (nack) g_object_set(transceiver, "do-nack", TRUE, nullptr);
            gst_object_unref(transceiver);
        }
        gst_caps_unref(caps);
    }

    static GstPadProbeReturn OnIncoming(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<ForeignViewer*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        uint8_t header[2];
        if (!buffer || gst_buffer_extract(buffer, 0, header, 2) != 2 || (header[0] >> 6) != 2)
            return GST_PAD_PROBE_OK;
        int type = header[1] & 0x7f;
        if (type == kH264Type) {
            // Only inside a picture (same timestamp as the packet before): a receiver
            // knows at once that such a packet is missing and asks for it in time.
            uint8_t stamp[4];
            if (gst_buffer_extract(buffer, 4, stamp, 4) != 4) return GST_PAD_PROBE_OK;
            uint32_t timestamp = (uint32_t(stamp[0]) << 24) | (uint32_t(stamp[1]) << 16) | (uint32_t(stamp[2]) << 8) | stamp[3];
            bool inside = self->videoSeen_++ > 0 && timestamp == self->lastTimestamp_;
            self->lastTimestamp_ = timestamp;
            if (inside && ++self->insideSeen_ % self->dropVideoEvery_ == 0) {
                self->dropped_++;
                return GST_PAD_PROBE_DROP;
            }
        } else if (type != kOpusType && !(header[1] >= 192 && header[1] <= 223)) {
            self->retransmissions_++;  // the only other RTP we ever get
        }
        return GST_PAD_PROBE_OK;
    }

    static GstElement* FindByFactory(GstBin* bin, const char* factory) {
        GstElement* found = nullptr;
        GstIterator* it = gst_bin_iterate_recurse(bin);
        GValue item = G_VALUE_INIT;
        while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* f = gst_element_get_factory(element);
            if (f && g_strcmp0(GST_OBJECT_NAME(f), factory) == 0) found = GST_ELEMENT(gst_object_ref(element));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        return found;
    }

    static GstPadProbeReturn OnEncrypted(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<ForeignViewer*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        uint8_t header[2];
        if (!buffer || gst_buffer_extract(buffer, 0, header, 2) != 2 || (header[0] >> 6) != 2)
            return GST_PAD_PROBE_OK;
        if ((header[1] & 0x7f) != kH264Type || !(header[1] & 0x80) || self->endLost_) return GST_PAD_PROBE_OK;
        self->endLost_ = true;
        self->dropped_++;
        return GST_PAD_PROBE_DROP;
    }

    static void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
        auto* self = static_cast<ForeignViewer*>(data);
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        GstCaps* caps = gst_pad_get_current_caps(pad);
        const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
        int payload = -1;
        if (s) gst_structure_get_int(s, "payload", &payload);
        bool video = s && g_strcmp0(gst_structure_get_string(s, "media"), "video") == 0;
        if (caps) gst_caps_unref(caps);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->payloadTypes_.insert(payload);
        }
        GstElement* sink;
        if (video) {
            GstElement* depay = gst_element_factory_make("rtph264depay", nullptr);
            sink = gst_element_factory_make("appsink", nullptr);
            GstCaps* au = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
            g_object_set(sink, "caps", au, "sync", FALSE, "async", FALSE, nullptr);
            gst_caps_unref(au);
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = [](GstAppSink* appsink, gpointer user) {
                GstSample* sample = gst_app_sink_pull_sample(appsink);
                if (sample) gst_sample_unref(sample);
                static_cast<ForeignViewer*>(user)->accessUnits_++;
                return GST_FLOW_OK;
            };
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, self, nullptr);
            gst_bin_add_many(GST_BIN(self->pipeline_), depay, sink, nullptr);
            gst_element_link(depay, sink);
            gst_element_sync_state_with_parent(sink);
            gst_element_sync_state_with_parent(depay);
            GstPad* in = gst_element_get_static_pad(depay, "sink");
            gst_pad_link(pad, in);
            gst_object_unref(in);
        } else {
            sink = gst_element_factory_make("fakesink", nullptr);
            g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
            gst_bin_add(GST_BIN(self->pipeline_), sink);
            gst_element_sync_state_with_parent(sink);
            GstPad* in = gst_element_get_static_pad(sink, "sink");
            gst_pad_link(pad, in);
            gst_object_unref(in);
        }
    }

    int dropVideoEvery_;
    bool loseEndOfFirstPicture_ = false;
    bool endLost_ = false;  // streaming thread only
    GstElement* pipeline_ = nullptr;
    GstElement* webrtcbin_ = nullptr;
    std::atomic<int> accessUnits_{0};
    int videoSeen_ = 0;  // streaming thread only, as the two below
    int insideSeen_ = 0;
    uint32_t lastTimestamp_ = 0;
    std::atomic<int> dropped_{0};
    std::atomic<int> retransmissions_{0};
    std::mutex mutex_;
    std::set<int> payloadTypes_;
};

}  // namespace relaytest

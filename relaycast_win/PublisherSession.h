// The relay's end of the host's push connection: receives H.264 and Opus RTP through
// webrtcbin and hands every packet, as received, to the hub; the H.264 of the push's
// second, low-rate video track (its own payload type) as the low stream.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace qjwebrtc {
class CallbackGate;
}
class RelayHub;

class PublisherSession {
public:
    explicit PublisherSession(RelayHub* hub);
    ~PublisherSession();
    PublisherSession(const PublisherSession&) = delete;
    PublisherSession& operator=(const PublisherSession&) = delete;

    bool Open(const std::string& offer, std::string* answer, std::string* error);
    // Sends a key-frame request (PLI) to the publisher, for its video or its low-rate
    // video. False when that video has not arrived yet: there is nothing to send the
    // request with, and it must wait.
    bool RequestKeyFrame(bool low = false);
    bool IsGone() const { return gone_.load(); }
    // Its video has arrived (key-frame requests can be sent).
    bool HasVideo() {
        std::lock_guard<std::mutex> lock(mutex_);
        return videoSink_ != nullptr;
    }

private:
    static void OnPadAdded(GstElement* webrtcbin, GstPad* pad, gpointer handle);
    static void OnConnectionState(GObject* webrtcbin, GParamSpec* property, gpointer handle);
    static void OnNewTransceiver(GstElement* webrtcbin, GObject* transceiver, gpointer handle);
    static GstFlowReturn OnSample(GstAppSink* sink, gpointer handle);
    static void OnNewJitterBuffer(GstElement* rtpbin, GstElement* jitterbuffer, guint session, guint ssrc,
                                  gpointer handle);

    RelayHub* hub_;
    std::shared_ptr<qjwebrtc::CallbackGate> gate_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtcbin_ = nullptr;
    std::mutex mutex_;
    GstElement* videoSink_ = nullptr;  // for key-frame requests; guarded by mutex_
    GstElement* lowSink_ = nullptr;    // the same for the low-rate video
    std::atomic<bool> gone_{false};
};

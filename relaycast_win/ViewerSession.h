// The relay's connection to one viewer: sends the forwarded H.264 and Opus RTP with
// the viewer's payload types and our SSRCs, each kind through its own appsrc queue
// (bounded: a stalled viewer loses its own packets, nobody else's). Packets flow
// only once the viewer is connected.
#pragma once

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RtpStreamMapper.h"

namespace qjwebrtc {
class CallbackGate;
}
class RelayHub;

class ViewerSession {
public:
    ViewerSession(uint32_t id, RelayHub* hub);
    ~ViewerSession();
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    bool Open(const std::string& offer, std::string* answer, std::string* error);
    // From the publisher's threads, under the hub's lock.
    void ForwardVideo(const uint8_t* packet, size_t size);
    void ForwardAudio(const uint8_t* packet, size_t size);

    uint32_t Id() const { return id_; }
    bool IsLive() const { return live_.load(); }
    // Started with the publisher's current group of pictures (hub's lock only).
    bool Primed() const { return primed_; }
    void SetPrimed() { primed_ = true; }
    // Gone: failed or closed, every RTCP source of the viewer said goodbye or timed
    // out, or connected and then silent (no RTCP) for longer than a live viewer ever is.
    bool IsGone() const;

private:
    void Forward(GstAppSrc* src, RtpStreamMapper* mapper, GstBufferPool* pool, const uint8_t* packet, size_t size);
    static void OnConnectionState(GObject* webrtcbin, GParamSpec* property, gpointer handle);
    static void OnSsrcGone(GstElement* rtpbin, guint session, guint ssrc, gpointer handle);
    static void OnSsrcHeard(GstElement* rtpbin, guint session, guint ssrc, gpointer handle);
    static int64_t NowNs();
    bool IsOwnSsrc(uint32_t ssrc) const;
    static GstPadProbeReturn OnUpstreamEvent(GstPad* pad, GstPadProbeInfo* info, gpointer handle);

    uint32_t id_;
    RelayHub* hub_;
    std::shared_ptr<qjwebrtc::CallbackGate> gate_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtcbin_ = nullptr;
    GstAppSrc* videoSrc_ = nullptr;
    GstAppSrc* audioSrc_ = nullptr;
    GstBufferPool* videoPool_ = nullptr;
    GstBufferPool* audioPool_ = nullptr;
    std::unique_ptr<RtpStreamMapper> videoMapper_;
    std::unique_ptr<RtpStreamMapper> audioMapper_;
    std::atomic<bool> live_{false};
    std::atomic<bool> gone_{false};
    std::atomic<int64_t> lastHeardNs_{0};
    bool primed_ = false;
    std::mutex ssrcMutex_;
    std::vector<uint32_t> remoteSsrcs_;  // the viewer's sources heard and not yet gone
    GstBufferList* pendingVideo_ = nullptr;  // packets of the picture under way (hub's lock)
};

// The relay's sessions: one publisher (the host's push stream, id 0) and any number
// of viewers. The publisher's RTP packets are forwarded, not transcoded, to every
// viewer that is connected; sending never waits, so one viewer that stalls or
// vanishes holds up nobody.
// A viewer whose link cannot take the stream gets the publisher's low-rate stream
// instead: the hub asks the host for it (through the program's channel, at the rate the
// weakest such viewer takes) while there is one, and asks it for that stream's key
// frames on their behalf; the other viewers' stream and its key frames stay as they are.
//
// HandleOffer and Service run on the relay's main thread; packets and key-frame
// requests arrive on GStreamer threads; what viewers send back is read on the hub's
// I/O thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "GopCache.h"
#include "KeyFrameScheduler.h"

class DtlsCertificate;
class PublisherSession;
class ViewerIoLoop;
class ViewerSession;

class RelayHub {
public:
    RelayHub();
    ~RelayHub();
    RelayHub(const RelayHub&) = delete;
    RelayHub& operator=(const RelayHub&) = delete;

    // Answers the offer of id (0: the publisher). False with a reason when the offer
    // cannot be served; nothing of that session is then kept. A new offer of an id
    // replaces its earlier session.
    bool HandleOffer(uint32_t id, const std::string& offer, std::string* answer, std::string* error);
    // Ends viewer id's session at once (it left, or was removed): nothing more is sent
    // to it once this returns. Nothing happens for an id without a session.
    void RemoveViewer(uint32_t id);
    // Removes sessions that have gone (failed, closed, or silent past the RTCP time-out).
    void Service();
    // The viewers whose sessions Service removed since the last call, in that order: the
    // program tells the host, whose member no longer plays. Sessions ended by
    // RemoveViewer or replaced by a new offer are not among them.
    std::vector<uint32_t> TakeGoneViewers() {
        std::vector<uint32_t> taken;
        taken.swap(goneViewers_);
        return taken;
    }

    // A live viewer that has gone quiet (nothing at all came from it for kQuietAfterMs:
    // its link is cut, or its program stopped), or one that did and is heard again: a
    // receiver report of it that acknowledges what was sent came after it went quiet.
    struct QuietChange {
        uint32_t id;
        bool quiet;
    };
    // Viewers report every fraction of a second (receiver reports) and a stock WebRTC peer
    // every second, so a few seconds without a packet is a cut, not a pause; the host marks
    // such a member at once, long before the silence limit lets its session go.
    static constexpr int kQuietAfterMs = 3000;
    // The changes Service found since the last call, in order. A session that goes, is
    // ended by RemoveViewer or is replaced by a new offer is forgotten without a word: the
    // program hears of it otherwise.
    std::vector<QuietChange> TakeQuietChanges() {
        std::vector<QuietChange> taken;
        taken.swap(quietChanges_);
        return taken;
    }

    size_t ViewerCount();
    bool HasPublisher();

    // From the publisher's threads.
    void ForwardVideo(const uint8_t* packet, size_t size);
    void ForwardLowVideo(const uint8_t* packet, size_t size);
    void ForwardAudio(const uint8_t* packet, size_t size);
    // From a viewer's session: lost packets it asked for could not all be sent again, or
    // its pictures were left out and it waits for a key frame to start again; a key frame
    // is asked for on its behalf. (A viewer's own request for one is taken from its
    // session, see OnViewerReadable.)
    void RequestKeyFrame() { keyFrameWanted_.store(true); }
    // The same for the low-rate stream (a viewer switching to it, or one on it that lost
    // its pictures).
    void RequestLowKeyFrame() { lowKeyFrameWanted_.store(true); }
    // What the publisher's video carries a second, over the last few seconds. Under the
    // hub's lock (a viewer's session calls it).
    uint64_t VideoBytesPerSecondLocked(int64_t nowNs);
    // Whether the low-rate stream came lately. Under the hub's lock.
    bool LowVideoFlowingLocked(int64_t nowNs) const;
    // The rate the low-rate stream should have now (kbit/s, 0: none), when it changed
    // since the last call. The main thread sends it to the host.
    bool TakeLowLayerRate(int* kbps);
    // From a viewer's threads: its connection is up. The main thread takes these to
    // tell the program which viewers play.
    void ViewerLive(uint32_t id) {
        std::lock_guard<std::mutex> guard(liveLock_);
        liveViewers_.push_back(id);
    }
    std::vector<uint32_t> TakeLiveViewers() {
        std::lock_guard<std::mutex> guard(liveLock_);
        std::vector<uint32_t> taken;
        taken.swap(liveViewers_);
        return taken;
    }

private:
    // Starts a live viewer that has had no picture yet, with the held group or (when
    // that is missing or old) once a new key frame has come. liveTimestamp: the RTP
    // timestamp the viewer's stream continues with. Under mutex_.
    void StartViewerLocked(ViewerSession* viewer, int64_t nowNs, uint32_t liveTimestamp);
    void StartWaitingViewersLocked(int64_t nowNs);
    // A started viewer asked for a key frame: it gets the held group again when that is
    // young and it has not had it yet, else a key frame is wanted. Under mutex_.
    void ViewerLostPicturesLocked(ViewerSession* viewer, int64_t nowNs);
    // Sends the held group to the viewer, queued and paced. Under mutex_.
    void ReplayGroupLocked(ViewerSession* viewer, uint32_t liveTimestamp);
    // Under mutex_: passes a wanted key frame on to the publisher when it is due.
    void AskPublisherForKeyFrameLocked(int64_t now);
    // Notes live viewers that went quiet or are heard again. Under mutex_ (the sessions'
    // times are written by the I/O thread).
    void FindQuietViewersLocked(int64_t nowNs);
    void WriteStats();
    void OnViewerReadable(uint32_t id);
    void TickViewers();
    // Under mutex_: what the weak viewers need of the low-rate stream now.
    void UpdateLowLayerLocked(int64_t nowNs);

    std::shared_ptr<DtlsCertificate> certificate_;  // ours, shown to every viewer
    std::unique_ptr<ViewerIoLoop> io_;
    std::mutex mutex_;  // guards the sessions against the forwarding and I/O threads
    std::unique_ptr<PublisherSession> publisher_;
    std::map<uint32_t, std::unique_ptr<ViewerSession>> viewers_;
    // The publisher's current group of pictures, for viewers that join mid-stream.
    GopCache gop_;
    std::vector<uint8_t> scratch_;
    KeyFrameScheduler keyFrames_;
    std::atomic<bool> keyFrameWanted_{false};
    // The low-rate stream: when it last came, when its last key frame came, a key frame
    // wanted and when one was last asked for.
    int64_t lowVideoNs_ = 0;
    int64_t lowKeyFrameNs_ = 0;
    std::atomic<bool> lowKeyFrameWanted_{false};
    int64_t lowRequestNs_ = 0;
    // The rate it should have (kbit/s): as the hub decided, as last taken for the host,
    // and since when no viewer has needed it.
    std::mutex lowLayerLock_;
    int lowLayerKbps_ = 0;
    int lowLayerSentKbps_ = 0;
    int64_t lowLayerSentNs_ = 0;
    int64_t lowLayerUnneededSinceNs_ = 0;
    // The publisher's video bytes in slots of kRateSlotNs, for its rate.
    static constexpr int kRateSlots = 8;
    uint64_t rateSlots_[kRateSlots] = {};
    int64_t rateSlot_ = -1;
    // Its own lock: viewers report under mutex_, the main thread takes them without it.
    std::mutex liveLock_;
    std::vector<uint32_t> liveViewers_;
    // Main thread only.
    std::vector<uint32_t> goneViewers_;
    // Quiet viewers, and when each went quiet.
    std::map<uint32_t, int64_t> quietViewers_;
    std::vector<QuietChange> quietChanges_;
    // The publisher's video as received, in bytes; with QJ_RELAY_STATS_FILE set, a line
    // "<ms since start> <bytes so far> <key frames so far>" goes to that file every
    // 100 ms (benchmarks).
    std::atomic<uint64_t> videoBytes_{0};
    std::atomic<uint64_t> keyFramesSeen_{0};
    FILE* statsFile_ = nullptr;
    int64_t startNs_ = 0;
    int64_t nextStatsNs_ = 0;
};

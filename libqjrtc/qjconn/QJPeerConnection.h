// One connection of the library, push or play: its webrtcbin pipeline, the queues
// and writers of a push, the readers of a play, and the close shared by both.
#pragma once

#include "KeyFrameRequestGate.h"
#include "OneShotLatch.h"
#include "PacketQueue.h"

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qjrtc {

// The tracks of a push: the video, its low-rate second encoding, the sound.
enum class Track { kVideo, kVideoLow, kAudio };

// Called on a track's reader thread for each received RTP payload; false stops
// reading that track.
using QJPacketCallback = std::function<bool(const uint8_t* data, int len, uint32_t rtpTimestamp)>;

class QJPeerConnection : public std::enable_shared_from_this<QJPeerConnection> {
public:
    explicit QJPeerConnection(bool isPush);
    // Closes what is still open (nothing when Close already ran).
    ~QJPeerConnection();
    QJPeerConnection(const QJPeerConnection&) = delete;
    QJPeerConnection& operator=(const QJPeerConnection&) = delete;

    // The close operation: stops writers and readers, wakes blocked writes, tears
    // the pipeline down on the library's loop thread and reports closed (-208 for
    // a push, -108 for a play) with the current id. Runs once; later calls return.
    void Close();

    const bool isPush;
    std::atomic<bool> started{false};
    std::atomic<bool> aborted{false};
    std::atomic<int> __pool_id{0};

    // The peer connection: the pipeline holding webrtcbin (none after close).
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;

    // Push: the appsrc of each requested kind ("trackV"/"trackA", and with video the
    // low-rate "trackVLow") and the queues. Atomic: a write may look while a close takes
    // them away.
    std::atomic<GstElement*> trackV{nullptr};
    std::atomic<GstElement*> trackVLow{nullptr};
    std::atomic<GstElement*> trackA{nullptr};
    std::unique_ptr<PacketQueue> chanV;
    std::unique_ptr<PacketQueue> chanVLow;
    std::unique_ptr<PacketQueue> chanA;
    OneShotLatch iceConnected;
    // Push with video: reports the remote peer's key-frame requests, for each video
    // track, until Close.
    std::shared_ptr<KeyFrameRequestGate> keyFrames;
    std::shared_ptr<KeyFrameRequestGate> lowKeyFrames;

    GstElement* Source(Track track) const {
        return track == Track::kVideo ? trackV.load() : track == Track::kVideoLow ? trackVLow.load() : trackA.load();
    }
    PacketQueue* Queue(Track track) const {
        return track == Track::kVideo ? chanV.get() : track == Track::kVideoLow ? chanVLow.get() : chanA.get();
    }

    // Play: the packet callbacks of the enabled kinds.
    QJPacketCallback callbackVideo;
    QJPacketCallback callbackAudio;

    // Threads this connection owns (writers, readers); joined by Close.
    void AddThread(std::thread t);
    // Runs under the connection's lock so a track announced during Close is either
    // refused or joined; false when the connection is closing.
    bool StartReader(const std::function<std::thread()>& start);

    std::vector<gulong> signalIds;

private:
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
    std::atomic<bool> closed_{false};
};

}  // namespace qjrtc

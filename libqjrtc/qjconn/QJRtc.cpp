/*
 * Keeps connections in the peer pool under the id that Append returns. Opening builds a connection
 * and registers it. Writes fetch it by id and queue a copy of the bytes for that track's writer.
 * Uninit drops the id before closing.
 */
#include "QJRtc.h"

#include "QJRtcConnect.h"
#include "RtcPeerPool.h"

#include "../utils/DiagnosticLog.h"

namespace qjrtc {

int OpenPush(const SwapFunction& swap, bool audio, bool video) {
    auto conn = NewPeerConnection_ForPush(swap, kStreamId, audio, video);
    if (!conn) return -1;
    return rtcPeerPool().Append(conn);
}

int OpenPlay(const SwapFunction& swap, QJPacketCallback video, QJPacketCallback audio) {
    auto conn = NewPeerConnection_ForPlay(swap, std::move(video), std::move(audio));
    if (!conn) return -1;
    return rtcPeerPool().Append(conn);
}

int WritePacket(int id, const void* data, int len, int64_t durationUs, Track which) {
    // The record stays alive for this call even if another thread closes it.
    std::shared_ptr<QJPeerConnection> conn = rtcPeerPool().Get(id);
    if (!conn) return -1;
    const bool isVideo = which != Track::kAudio;
    const char* kind = which == Track::kAudio ? "audio" : which == Track::kVideo ? "video" : "low video";
    if (!conn->started.load()) {
        DiagnosticLog::Line(std::string("---> [write ") + kind + "] !started");
        // Close clears started and sets aborted, so a closed connection gives -1, while one whose
        // exchange has not finished gives -2.
        return conn->aborted.load() ? -1 : -2;
    }
    GstElement* track = conn->Source(which);
    PacketQueue* queue = conn->Queue(which);
    if (!track || !queue) {
        if (conn->aborted.load()) return -1;  // closed meanwhile
        DiagnosticLog::Line(std::string("---> [write ") + kind + "] no " + kind + " track");
        return -3;
    }
    if (len < 0 || (len > 0 && !data)) return -1;
    QJPacket packet;
    packet.isVideo = isVideo;
    packet.Data = gst_buffer_new_allocate(nullptr, static_cast<gsize>(len), nullptr);
    if (len > 0) gst_buffer_fill(packet.Data, 0, data, static_cast<gsize>(len));
    // Microseconds to nanoseconds: 20000 us becomes 20000000 ns, which LoopWrite adds to its
    // running time stamp.
    packet.duration = durationUs * 1000;
    // A close while waiting on a full queue wakes this write with -1.
    return queue->Push(packet) ? 0 : -1;
}

void Uninit(int id) {
    std::shared_ptr<QJPeerConnection> conn = rtcPeerPool().Get(id);
    if (!conn) return;
    // Cleared before Close, so later Gets find nothing, while calls already holding the record
    // keep it alive.
    rtcPeerPool().Set(id, nullptr);
    DiagnosticLog::Line("qjrtc uninit...");
    conn->Close();
    DiagnosticLog::Line("qjrtc uninit End");
}

}  // namespace qjrtc

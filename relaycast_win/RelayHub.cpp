#include "RelayHub.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "DtlsCertificate.h"
#include "PublisherSession.h"
#include "TimeUtil.h"
#include "ViewerIoLoop.h"
#include "ViewerSession.h"

namespace {

// A group of pictures of up to ~10 s at 2 Mbit/s.
constexpr size_t kGopBytes = 3 * 1024 * 1024;
constexpr size_t kGopPackets = 4096;
constexpr size_t kMaxPacket = 1500;
// Handshake retransmissions and sender reports need no finer clock.
constexpr int kTickMs = 20;
constexpr int64_t kStatsIntervalNs = 100 * 1000 * 1000;
// The publisher's rate is measured over kRateSlots slots of this (four seconds: a group
// of pictures, key frame included).
constexpr int64_t kRateSlotNs = 500ll * 1000 * 1000;
// The low-rate stream counts as coming while its last packet is this young.
constexpr int64_t kLowFlowingNs = 1500ll * 1000 * 1000;
// Its key frames are asked for at most this often (the host's library reports one
// request per 300 ms).
constexpr int64_t kLowRequestGapNs = 500ll * 1000 * 1000;
// The host hears of a new rate for it only when the rate changed by more than a tenth
// (at most once a second), and that it is no longer needed once no viewer has needed it
// for this long (a weak viewer whose link recovered for a moment keeps it).
constexpr int64_t kLowRateGapNs = 1000ll * 1000 * 1000;
constexpr int64_t kLowLingerNs = 10000ll * 1000 * 1000;

}  // namespace

RelayHub::RelayHub() : gop_(kGopBytes, kGopPackets), scratch_(kMaxPacket) {
    certificate_ = DtlsCertificate::Generate();
    if (!certificate_) fprintf(stderr, "relaycast_win: cannot make a DTLS certificate; viewers cannot connect\n");
    io_ = std::make_unique<ViewerIoLoop>([this](uint32_t id) { OnViewerReadable(id); }, [this] { TickViewers(); },
                                         kTickMs);
    if (!io_->Start()) fprintf(stderr, "relaycast_win: cannot start the viewer I/O thread\n");
    startNs_ = NowNs();
    nextStatsNs_ = startNs_;
    if (const char* path = getenv("QJ_RELAY_STATS_FILE")) {
        statsFile_ = fopen(path, "we");
        if (!statsFile_) fprintf(stderr, "relaycast_win: cannot write the statistics file %s\n", path);
    }
}

RelayHub::~RelayHub() {
    io_.reset();
    std::unique_ptr<PublisherSession> publisher;
    std::map<uint32_t, std::unique_ptr<ViewerSession>> viewers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        publisher = std::move(publisher_);
        viewers.swap(viewers_);
    }
    // Viewers first: nothing is forwarded into a session being torn down.
    viewers.clear();
    publisher.reset();
    if (statsFile_) fclose(statsFile_);
}

bool RelayHub::HandleOffer(uint32_t id, const std::string& offer, std::string* answer, std::string* error) {
    // The session being replaced goes first, outside the lock (its threads may be
    // waiting for it).
    if (id == 0) {
        std::unique_ptr<PublisherSession> old;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old = std::move(publisher_);
        }
        old.reset();
        auto session = std::make_unique<PublisherSession>(this);
        if (!session->Open(offer, answer, error)) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        publisher_ = std::move(session);
        gop_.Clear();
        keyFrames_.Reset();
        return true;
    }
    std::unique_ptr<ViewerSession> old;
    quietViewers_.erase(id);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = viewers_.find(id);
        if (it != viewers_.end()) {
            old = std::move(it->second);
            viewers_.erase(it);
        }
    }
    old.reset();
    auto session = std::make_unique<ViewerSession>(id, this, certificate_);
    if (!session->Open(offer, answer, error)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!io_->Add(session->Fd(), id)) {
        *error = "cannot watch the viewer's socket";
        return false;
    }
    viewers_[id] = std::move(session);
    return true;
}

void RelayHub::RemoveViewer(uint32_t id) {
    quietViewers_.erase(id);
    std::unique_ptr<ViewerSession> leaving;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = viewers_.find(id);
        if (it == viewers_.end()) return;
        leaving = std::move(it->second);
        viewers_.erase(it);
    }
    // Out of the map under the lock, so nothing is forwarded to it any more; torn down
    // outside it (the viewer is told we are gone).
    leaving.reset();
    printf("relaycast_win: viewer %u left\n", id);
    malloc_trim(0);
}

void RelayHub::Service() {
    std::vector<std::unique_ptr<ViewerSession>> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = viewers_.begin(); it != viewers_.end();) {
            if (it->second->IsGone()) {
                printf("relaycast_win: viewer %u removed\n", it->first);
                goneViewers_.push_back(it->first);
                quietViewers_.erase(it->first);
                gone.push_back(std::move(it->second));
                it = viewers_.erase(it);
            } else {
                ++it;
            }
        }
        FindQuietViewersLocked(NowNs());
    }
    if (!gone.empty()) {
        gone.clear();
        // A session's streaming threads allocate from their own malloc arenas; hand
        // what they freed back to the system instead of keeping it per arena.
        malloc_trim(0);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        AskPublisherForKeyFrameLocked(NowNs());
    }
    WriteStats();
}

void RelayHub::FindQuietViewersLocked(int64_t nowNs) {
    constexpr int64_t kQuietAfterNs = int64_t(kQuietAfterMs) * 1000 * 1000;
    for (const auto& entry : viewers_) {
        const ViewerSession& viewer = *entry.second;
        if (!viewer.IsLive()) continue;
        const auto known = quietViewers_.find(entry.first);
        if (known == quietViewers_.end()) {
            if (nowNs - viewer.LastHeardNs() <= kQuietAfterNs) continue;
            quietViewers_.emplace(entry.first, nowNs);
            printf("relaycast_win: viewer %u is quiet\n", entry.first);
        } else {
            // Heard again only by a report that acknowledges what was sent to it since it
            // went quiet: a bare connectivity check shows its program runs, not that it
            // plays (and the host lets its socket's silence be forgotten once for it).
            if (viewer.LastPlayedNs() <= known->second) continue;
            quietViewers_.erase(known);
            printf("relaycast_win: viewer %u is heard again\n", entry.first);
        }
        const bool quiet = quietViewers_.count(entry.first) != 0;
        quietChanges_.push_back(QuietChange{entry.first, quiet});
    }
}

void RelayHub::WriteStats() {
    if (!statsFile_) return;
    const int64_t now = NowNs();
    if (now < nextStatsNs_) return;
    nextStatsNs_ = now + kStatsIntervalNs;
    fprintf(statsFile_, "%lld %llu %llu\n", static_cast<long long>((now - startNs_) / 1000000),
            static_cast<unsigned long long>(videoBytes_.load()), static_cast<unsigned long long>(keyFramesSeen_.load()));
    fflush(statsFile_);
}

size_t RelayHub::ViewerCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return viewers_.size();
}

bool RelayHub::HasPublisher() {
    std::lock_guard<std::mutex> lock(mutex_);
    return publisher_ != nullptr;
}

uint64_t RelayHub::VideoBytesPerSecondLocked(int64_t nowNs) {
    const int64_t slot = nowNs / kRateSlotNs;
    if (rateSlot_ < 0) rateSlot_ = slot;
    for (int64_t i = rateSlot_ + 1; i <= slot && i <= rateSlot_ + kRateSlots; ++i) rateSlots_[i % kRateSlots] = 0;
    if (slot > rateSlot_) rateSlot_ = slot;
    // The slot under way counts by the part of it that has passed.
    uint64_t bytes = 0;
    for (int i = 0; i < kRateSlots; ++i)
        if (i != slot % kRateSlots) bytes += rateSlots_[i];
    const double seconds = (kRateSlots - 1) * kRateSlotNs / 1e9 + static_cast<double>(nowNs % kRateSlotNs) / 1e9;
    bytes += rateSlots_[slot % kRateSlots];
    return static_cast<uint64_t>(static_cast<double>(bytes) / seconds);
}

bool RelayHub::LowVideoFlowingLocked(int64_t nowNs) const {
    return lowVideoNs_ != 0 && nowNs - lowVideoNs_ < kLowFlowingNs;
}

void RelayHub::ForwardLowVideo(const uint8_t* packet, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = NowNs();
    lowVideoNs_ = now;
    if (GopCache::CarriesSequenceParameterSet(packet, size)) {
        // Whoever waited for one is served by it.
        lowKeyFrameNs_ = now;
        lowKeyFrameWanted_.store(false);
    }
    for (auto& entry : viewers_) {
        ViewerSession* viewer = entry.second.get();
        if (viewer->IsLive() && viewer->Primed()) viewer->ForwardVideo(packet, size, VideoLayer::kLow);
    }
    AskPublisherForKeyFrameLocked(now);
}

bool RelayHub::TakeLowLayerRate(int* kbps) {
    std::lock_guard<std::mutex> lock(lowLayerLock_);
    if (lowLayerKbps_ == lowLayerSentKbps_) return false;
    *kbps = lowLayerSentKbps_ = lowLayerKbps_;
    return true;
}

void RelayHub::UpdateLowLayerLocked(int64_t nowNs) {
    int wanted = 0;
    for (auto& entry : viewers_) {
        const int kbps = entry.second->LowLayerKbps();
        if (kbps > 0 && (wanted == 0 || kbps < wanted)) wanted = kbps;
    }
    std::lock_guard<std::mutex> lock(lowLayerLock_);
    if (wanted == 0) {
        if (lowLayerKbps_ == 0) return;
        if (lowLayerUnneededSinceNs_ == 0) lowLayerUnneededSinceNs_ = nowNs;
        if (nowNs - lowLayerUnneededSinceNs_ < kLowLingerNs) return;
        printf("relaycast_win: no viewer needs the low-rate stream any more\n");
        lowLayerKbps_ = 0;
        return;
    }
    lowLayerUnneededSinceNs_ = 0;
    const bool changed = lowLayerKbps_ == 0 || wanted * 10 < lowLayerKbps_ * 9 || wanted * 10 > lowLayerKbps_ * 11;
    if (!changed || (lowLayerKbps_ != 0 && nowNs - lowLayerSentNs_ < kLowRateGapNs)) return;
    if (lowLayerKbps_ == 0) printf("relaycast_win: asking the publisher for a low-rate stream at %d kbit/s\n", wanted);
    lowLayerKbps_ = wanted;
    lowLayerSentNs_ = nowNs;
}

void RelayHub::ForwardVideo(const uint8_t* packet, size_t size) {
    if (statsFile_) videoBytes_.fetch_add(size);  // counted for the statistics file only
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int64_t now = NowNs();
        VideoBytesPerSecondLocked(now);
        rateSlots_[rateSlot_ % kRateSlots] += size;
        const uint64_t generation = gop_.Generation();
        gop_.Add(packet, size);
        if (gop_.Generation() != generation) {
            keyFrames_.OnKeyFrame(now);
            ++keyFramesSeen_;
        }
        uint32_t timestamp = GopCache::Timestamp(packet, size);
        for (auto& entry : viewers_) {
            ViewerSession* viewer = entry.second.get();
            if (!viewer->IsLive()) continue;
            // Its first packets come from the held group (this packet included), or
            // nothing until it can start.
            if (!viewer->Primed())
                StartViewerLocked(viewer, now, timestamp);
            else
                viewer->ForwardVideo(packet, size, VideoLayer::kMain);
        }
        AskPublisherForKeyFrameLocked(now);
    }
}

void RelayHub::StartViewerLocked(ViewerSession* viewer, int64_t nowNs, uint32_t liveTimestamp) {
    if (keyFrames_.StartViewer(nowNs, gop_.Valid(), viewer->LiveSinceNs()) != KeyFrameScheduler::Start::kReplayGroup)
        return;
    viewer->SetPrimed();
    // It has this group now: a request of its own while it is young gets no second copy.
    viewer->SetReplayedGroup(keyFrames_.Group());
    ReplayGroupLocked(viewer, liveTimestamp);
}

void RelayHub::ReplayGroupLocked(ViewerSession* viewer, uint32_t liveTimestamp) {
    viewer->BeginCatchUp();
    gop_.Replay(liveTimestamp, scratch_.data(), scratch_.size(), [viewer](const uint8_t* data, size_t length) {
        viewer->ForwardVideo(data, length, VideoLayer::kMain);
    });
    viewer->EndCatchUp();
}

void RelayHub::ViewerLostPicturesLocked(ViewerSession* viewer, int64_t nowNs) {
    // One that has not started yet waits for its start as it is.
    if (!viewer->Primed()) {
        keyFrames_.ViewerWants(nowNs);
        return;
    }
    // One whose link takes only the low-rate stream is started again by that stream's
    // key frame: the others' stream gets none on its account.
    if (viewer->OnLowLayer()) {
        RequestLowKeyFrame();
        return;
    }
    uint64_t replayed = viewer->ReplayedGroup();
    const bool canTake = gop_.Valid() && viewer->CanTakeGroup(gop_.Bytes());
    if (keyFrames_.ViewerLostPictures(nowNs, canTake, &replayed) != KeyFrameScheduler::Start::kReplayGroup) return;
    viewer->SetReplayedGroup(replayed);
    printf("relaycast_win: viewer %u lost its pictures: the held group goes to it again\n", viewer->Id());
    // Up to the newest packet held, which it has had live: the rest of that picture
    // follows live, numbered on from the group.
    ReplayGroupLocked(viewer, gop_.LastTimestamp());
}

void RelayHub::StartWaitingViewersLocked(int64_t nowNs) {
    // A viewer that just connected starts now rather than with the next packet of the
    // publisher's; one that waits for a key frame may have waited long enough.
    for (auto& entry : viewers_) {
        ViewerSession* viewer = entry.second.get();
        if (viewer->IsLive() && !viewer->Primed()) StartViewerLocked(viewer, nowNs, gop_.LastTimestamp());
    }
}

void RelayHub::ForwardAudio(const uint8_t* packet, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : viewers_) entry.second->ForwardAudio(packet, size);
}

void RelayHub::OnViewerReadable(uint32_t id) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = viewers_.find(id);
        if (it != viewers_.end()) {
            ViewerSession* viewer = it->second.get();
            viewer->OnReadable();
            if (viewer->IsLive() && viewer->TakePictureLoss()) ViewerLostPicturesLocked(viewer, NowNs());
            if (viewer->IsLive() && !viewer->Primed()) StartViewerLocked(viewer, NowNs(), gop_.LastTimestamp());
        }
        AskPublisherForKeyFrameLocked(NowNs());
    }
}

void RelayHub::TickViewers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : viewers_) entry.second->OnTick();
        const int64_t now = NowNs();
        StartWaitingViewersLocked(now);
        UpdateLowLayerLocked(now);
        AskPublisherForKeyFrameLocked(now);
    }
}

void RelayHub::AskPublisherForKeyFrameLocked(int64_t now) {
    // The low-rate stream's: for its viewers alone, once it flows (until then, its start
    // opens with one).
    if (publisher_ && lowKeyFrameWanted_.load() && (lowRequestNs_ == 0 || now - lowRequestNs_ >= kLowRequestGapNs) &&
        LowVideoFlowingLocked(now) && publisher_->RequestKeyFrame(true)) {
        lowKeyFrameWanted_.store(false);
        lowRequestNs_ = now;
    }
    if (keyFrameWanted_.exchange(false)) keyFrames_.ViewerWants(now);
    if (!keyFrames_.Wanted() || !publisher_) return;
    // Taken only when it can be sent: before the publisher's video has arrived a
    // request has nothing to go with, and it waits.
    if (publisher_->HasVideo() && keyFrames_.TakeRequest(now)) {
        printf("relaycast_win: asking the publisher for a key frame\n");
        publisher_->RequestKeyFrame();
    }
}

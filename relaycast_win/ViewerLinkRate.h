// What one viewer's link takes, learnt from its reception reports. On a LAN the link
// takes everything and the viewer is not limited. Once two report intervals in a row
// show heavy loss (more than a tenth of the packets: the link is full, not merely
// lossy), the viewer is limited to what got through, a little less; intervals with
// hardly any loss raise the limit again step by step, and a limit far above what the
// stream carries (all of it, also what was left out for this viewer) is lifted. The loss
// thresholds are those a standard WebRTC sender's loss-based rate control uses. One
// interval of heavy loss alone (a short burst, the report just after an outage) changes
// nothing.
// Where the reports carry their counts, they also tell what the link delivered (packets
// received over the interval): the limit never falls below the most the link delivered
// lately, however little we happened to send while it was full. And where they tell the
// round trip, a round trip grown well above the least seen is the link's queue filling:
// the limit then stops growing, and when two intervals in a row show it, is cut to what
// the link delivered, before the queue overflows. Viewers report early (with every lost-packet request), so reports closer
// together than minIntervalNs are taken together.
// Loss alone does not tell a full link from a lossy one (WiFi drops a tenth of the
// packets at random with room to spare): where the round trip is known, loss counts as
// the link's only while it shows a full link as well, a round trip grown by a queue, or
// lately a delivered rate that stayed flat while we sent much more (a full link delivers
// what it takes, a lossy one a share of what it gets). Random loss with a flat round trip
// leaves the viewer the whole stream, its losses mended by retransmission; so does one
// whose round trip grew while what the link delivered followed what we sent (a busy PC
// delays the reports as a queue would, but a full link cannot deliver more).
// Not thread-safe: the viewer's session uses it under the hub's lock. Times are
// monotonic ns, rates bytes per second.
#pragma once

#include <cstddef>
#include <cstdint>

class ViewerLinkRate {
public:
    struct Tuning {
        double heavyLoss = 0.10;
        double lightLoss = 0.02;
        // The new limit under heavy loss: this share of what got through, well below it so
        // that the link's queue drains.
        double backOff = 0.85;
        // Per second of reports with light loss: the limit grows by this share, at least by
        // minStep (a standard sender grows its rate by 8 % a second).
        double growth = 0.08;
        uint64_t minStepBytesPerSecond = 8000;
        // Never limited below this (a key frame must still get through in seconds).
        uint64_t floorBytesPerSecond = 32000;
        // A limit this many times what the stream carried over the report's interval is
        // lifted.
        double liftFactor = 2.0;
        // Reports further apart than this are not compared (the viewer was silent).
        int64_t maxIntervalNs = 5000ll * 1000 * 1000;
        // Reports closer than this are added up into one interval.
        int64_t minIntervalNs = 400ll * 1000 * 1000;
        // What the link delivered is remembered this long.
        int64_t deliveredMemoryNs = 10000ll * 1000 * 1000;
        // A round trip this much above the least seen: the link's queue fills; growing
        // stops at the first, the limit is cut to what was delivered at the second.
        int64_t queueHoldNs = 25ll * 1000 * 1000;
        int64_t queueCutNs = 60ll * 1000 * 1000;
        // Two intervals, one of which sent at least this many times the other's video:
        // when what the link delivered grew by less than half as much, the link is full.
        // (Remembered as long as what it delivered.)
        double pinnedSentRise = 1.25;
    };

    // What a reception report tells beyond its loss share.
    struct Reception {
        uint8_t fractionLost = 0;  // since the viewer's last report, in 1/256
        bool counted = false;      // the counts below are there
        uint32_t highestSequence = 0;
        int32_t cumulativeLost = 0;
        int64_t roundTripNs = -1;  // this report's round trip (-1: unknown)
    };

    ViewerLinkRate() : ViewerLinkRate(Tuning()) {}
    explicit ViewerLinkRate(const Tuning& tuning) : tuning_(tuning) {}

    // Every byte of media that leaves for the viewer (video, sent-again video, sound).
    void OnSent(size_t bytes) { sentSinceReport_ += bytes; }
    // Of those, each original video packet (what the reports count).
    void OnVideoPacket(size_t bytes) {
        videoBytes_ += bytes;
        ++videoPackets_;
    }
    // Every byte of the stream as it comes for the viewer, sent or left out.
    void OnStream(size_t bytes) { streamSinceReport_ += bytes; }
    // A reception report about the video stream: the share lost since the last one
    // (in 1/256), and what else it tells.
    void OnReport(int64_t nowNs, uint8_t fractionLost) {
        Reception reception;
        reception.fractionLost = fractionLost;
        OnReport(nowNs, reception);
    }
    void OnReport(int64_t nowNs, const Reception& reception);

    bool Limited() const { return limited_; }
    uint64_t BytesPerSecond() const { return rate_; }
    // The most the link delivered of the video over an interval lately (0: unknown).
    uint64_t DeliveredBytesPerSecond(int64_t nowNs) const;

private:
    struct Delivered {
        int64_t atNs = 0;
        uint64_t bytesPerSecond = 0;
    };
    static constexpr int kDeliveredSamples = 32;

    // Starts a new interval at this report.
    void Restart(int64_t nowNs, const Reception& reception);
    void Remember(int64_t nowNs, uint64_t bytesPerSecond);
    // The least round trip seen (-1: none yet).
    int64_t QueueDelayNs() const;
    // Compares this interval's video sent and delivered with the interval before's.
    void ComparePinned(int64_t nowNs, double sentRate, double delivered, double loss);

    Tuning tuning_;
    bool haveReport_ = false;
    int64_t reportNs_ = 0;
    uint64_t sentSinceReport_ = 0;
    uint64_t streamSinceReport_ = 0;
    uint64_t videoBytes_ = 0;
    uint64_t videoPackets_ = 0;
    // The counts at the interval's start.
    bool counted_ = false;
    uint32_t highestSequence_ = 0;
    int32_t cumulativeLost_ = 0;
    // The least round trip of the interval, and the least ever seen.
    int64_t roundTripNs_ = -1;
    int64_t leastRoundTripNs_ = -1;
    Delivered delivered_[kDeliveredSamples];
    int deliveredNext_ = 0;
    // The interval before's video rate and what the link delivered of it (0: unknown).
    double previousSent_ = 0;
    double previousDelivered_ = 0;
    double previousLoss_ = 0;
    int64_t pinnedNs_ = 0;    // when a flat delivered rate last showed a full link
    int64_t followedNs_ = 0;  // when a delivered rate that followed ours last showed room
    int heavyReports_ = 0;
    int fullQueueReports_ = 0;
    bool limited_ = false;
    uint64_t rate_ = 0;
};

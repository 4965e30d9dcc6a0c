// What one viewer's link takes, learnt from its reception reports. On a LAN the link
// takes everything and the viewer is not limited. Once two report intervals in a row
// show heavy loss (more than a tenth of the packets: the link is full, not merely
// lossy), the viewer is limited to what got through, a little less; one interval of
// heavy loss alone (a short burst, the report just after an outage) changes nothing.
// The loss thresholds are those a standard WebRTC sender's loss-based rate control uses.
// Where the reports carry their counts, they tell what the link delivered: the bytes of
// the very packets a report counts as arrived since the one before (by their sequence
// numbers), over the time between the two reports, with what our sound took of the link
// beside them (lost in the same share; resent packets come in bursts, lost in shares of
// their own, and are left out). Only intervals in which the link was
// full count (loss or a grown round trip while we offered it at least what it delivered
// before), and the limit is taken from their mean over the last few seconds, never from
// the best of them: a token bucket lets a burst through at line rate after a pause, and
// the best of short intervals read hundreds of kbit/s above a narrow link. An interval
// that overflowed the link cuts the limit to the lesser of that mean and its own (the
// mean may hold an interval from before the link dropped), and what a link delivered
// while full is forgotten once its limit is lifted and compared with what we send over
// the last few seconds only: a link that dropped delivers far less than it once did.
// The limit rises only on evidence that the link takes more: an interval with hardly any
// loss and no queue in which we offered it nearly the limit (or the whole stream), by a
// share a second (a standard sender grows its rate by 8 % a second); and it is lifted
// only once it is far above what the whole stream carries. Pictures left out, or a lower
// stream sent to the viewer, are no evidence.
// Where the reports tell the round trip, a round trip grown well above the least seen is
// the link's queue filling: the limit then stops growing, and when two intervals in a row
// show it, is cut to what the link delivered, before the queue overflows. Viewers report
// early (with every lost-packet request), so reports closer together than minIntervalNs
// are taken together.
// Loss alone does not tell a full link from a lossy one (WiFi drops a tenth of the
// packets at random with room to spare): where the round trip is known, loss counts as
// the link's only while it shows a full link as well, a round trip grown by a queue, or
// lately a delivered rate that stayed flat while we sent much more (a full link delivers
// what it takes, a lossy one a share of what it gets). Random loss with a flat round trip
// leaves the viewer the whole stream, its losses mended by retransmission; so does one
// whose round trip grew while what the link delivered followed what we sent (a busy PC
// delays the reports as a queue would, but a full link cannot deliver more), and so does
// a light stream, whose few packets a second cannot fill a link.
// Limited, the link is probed rather than waiting for traffic to prove it (a lower
// stream, or the rate the weakest of several viewers asks of it, never offers a link
// nearly its limit): for probeNs the viewer is offered probeFactor times its limit
// (probeFactorAfterPass right after one passed), the gap to what its media sends filled
// with padding, and a sender report goes right behind
// the probe. The viewer's report that answers that sender report tells the round trip
// through whatever queue the probe built: a round trip within queueHoldNs of the least
// and no loss, and the link took the probe: the limit goes to probeKeep of the probe's
// rate, and the next probe follows at once, straight at what the caller wants (the whole
// stream's need) once one probe has passed. The first sign of a full link (a lost-packet
// request, a report with loss or a grown round trip, no answer in time) ends the probe,
// and the next waits probeGapNs. A narrow link so pays at most probeNs of its limit
// queued every probeGapNs; a link that came back from a tenth of the whole stream's need
// is found within two or three probes.
// Loss that the viewer's reports claim but its lost-packet requests never named is not
// the link's: a viewer that asks for what it misses names most of it. Such an interval
// is no evidence either way (a member's forged reports cannot start the low-rate stream).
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
        // Loss this heavy is a full link whatever the round trip says (its least may have
        // been seen with the queue already full).
        double overwhelmingLoss = 0.4;
        // The new limit under heavy loss: this share of what got through, well below it so
        // that the link's queue drains.
        double backOff = 0.85;
        // Per second of reports with light loss: the limit grows by this share, at least by
        // minStep (a standard sender grows its rate by 8 % a second), when we offered the
        // link at least evidenceShare of the limit (or nearly the whole stream).
        double growth = 0.08;
        uint64_t minStepBytesPerSecond = 8000;
        double evidenceShare = 0.7;
        // ... and only when it delivered at least this share of what it was sent.
        double tookShare = 0.9;
        // Never limited below this (a key frame must still get through in seconds).
        uint64_t floorBytesPerSecond = 32000;
        // A limit this many times what the stream carried over the report's interval is
        // lifted.
        double liftFactor = 2.0;
        // Reports further apart than this are not compared (the viewer was silent).
        int64_t maxIntervalNs = 5000ll * 1000 * 1000;
        // Reports closer than this are added up into one interval.
        int64_t minIntervalNs = 400ll * 1000 * 1000;
        // What the link delivered while full is remembered this long, and the limit is
        // taken from its mean over the last deliveredWindowNs (the newest interval when
        // none is that young).
        int64_t deliveredMemoryNs = 10000ll * 1000 * 1000;
        int64_t deliveredWindowNs = 3000ll * 1000 * 1000;
        // Without a report for this long, the viewer's lost-packet requests tell the loss.
        int64_t reportsMissingNs = 700ll * 1000 * 1000;
        // Fewer packets a second than this cannot fill a link (a still screen's).
        double fullLinkPacketsPerSecond = 30;
        // A round trip this much above the least seen: the link's queue fills; growing
        // stops at the first, the limit is cut to what was delivered at the second.
        int64_t queueHoldNs = 25ll * 1000 * 1000;
        int64_t queueCutNs = 60ll * 1000 * 1000;
        // Two intervals, one of which sent at least this many times the other's video:
        // when what the link delivered grew by less than half as much, the link is full.
        // (Remembered as long as what it delivered.)
        double pinnedSentRise = 1.25;
        // ... and the interval that sent more lost a share larger than the other's by at
        // least this many standard errors of chance: a tenth lost at random over a few
        // dozen packets an interval swings by several points between two intervals.
        double pinnedChanceErrors = 3.0;
        // Probing a limited link (see above).
        // probeNs: long enough that a link 1.3 times slower than the probe queues beyond
        // queueHoldNs behind it (a token bucket's burst of 20 ms included), short enough that
        // a link no faster than the limit queues 150 ms of it at twice the limit.
        double probeFactor = 2.0;
        double probeFactorAfterPass = 3.0;
        int64_t probeNs = 150ll * 1000 * 1000;
        int64_t probeGapNs = 2000ll * 1000 * 1000;
        int64_t probeVerdictNs = 1500ll * 1000 * 1000;
        double probeKeep = 0.95;
        // A report's loss counts only when the viewer asked for at least this share of
        // the packets it counts as lost (when it asks at all, and loses at least
        // unaskedLossPackets).
        double askedShare = 0.02;
        int64_t unaskedLossPackets = 12;
    };

    // What a reception report tells beyond its loss share.
    struct Reception {
        uint8_t fractionLost = 0;  // since the viewer's last report, in 1/256
        bool counted = false;      // the counts below are there
        uint32_t highestSequence = 0;
        int32_t cumulativeLost = 0;
        int64_t roundTripNs = -1;  // this report's round trip (-1: unknown)
        uint32_t lastSenderReport = 0;  // the sender report it answers (compact NTP; 0: none)
    };

    ViewerLinkRate() : ViewerLinkRate(Tuning()) {}
    explicit ViewerLinkRate(const Tuning& tuning) : tuning_(tuning) {}

    // Every byte of media that leaves for the viewer (video, sent-again video, sound).
    void OnSent(size_t bytes) {
        sentSinceReport_ += bytes;
        probeSent_ += bytes;
    }
    // Sound, which leaves steadily beside the video and is lost in the same share.
    void OnSound(size_t bytes) {
        sentSinceReport_ += bytes;
        soundSinceReport_ += bytes;
        probeSent_ += bytes;
    }
    // Of those, each original video packet (what the reports count), with its number.
    void OnVideoPacket(size_t bytes, uint16_t sequence) {
        videoBytes_ += bytes;
        ++videoPackets_;
        packetBytes_[sequence & (kPacketSlots - 1)] = static_cast<uint16_t>(bytes > 0xffff ? 0xffff : bytes);
        packetAsked_[sequence & (kPacketSlots - 1)] = false;
        newestSequence_ = sequence;
        anyNumbered_ = true;
    }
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
    // The viewer named `named` of the `packets` original video packets (`bytes`) sent to
    // it over the last `ns` as lost, each for the first time, in its lost-packet requests.
    // Only while its reports do not come (a receiver that loses much may send requests
    // alone for seconds): loss this heavy twice in a row limits it as reports would.
    void OnRequestedLoss(int64_t nowNs, int64_t ns, uint64_t packets, uint64_t bytes, uint64_t named);
    // The viewer asked for this video packet (the first time): it misses it.
    void OnAsked(uint16_t sequence) {
        if (anyNumbered_ && static_cast<uint16_t>(newestSequence_ - sequence) < kPacketSlots)
            packetAsked_[sequence & (kPacketSlots - 1)] = true;
    }
    // The viewer asks for lost packets (it negotiated retransmission): a report's loss it
    // never asked for is not believed.
    void SetAsksForLoss(bool asks) { asksForLoss_ = asks; }
    // Reports whose loss its requests did not bear out, so far.
    uint64_t UnaskedLossReports() const { return unaskedLossReports_; }
    // The last such report's lost packets, and how many of them were asked for.
    int64_t UnaskedLost() const { return unaskedLost_; }
    int64_t UnaskedAsked() const { return unaskedAsked_; }

    // Probing a limited link. StartProbe begins one when it is due (wantedBytesPerSecond:
    // the limit the caller would like, 0: nothing in particular; a probe aims at it once
    // one has passed); then
    // ProbeOwed tells the padding owed now (OnProbePadding counts what went), and once
    // ProbeSent says the probe is over the caller sends a sender report and names it
    // with OnProbeReport. OnLossSign: the viewer asked for lost packets.
    bool StartProbe(int64_t nowNs, uint64_t wantedBytesPerSecond);
    size_t ProbeOwed(int64_t nowNs) const;
    void OnProbePadding(size_t bytes) { probeSent_ += bytes; }
    bool ProbeSent(int64_t nowNs);
    void OnProbeReport(int64_t nowNs, uint32_t compactNtp);
    void OnLossSign(int64_t nowNs) {
        if (probe_ != Probe::kIdle) EndProbe(nowNs, false);
    }
    bool Probing() const { return probe_ != Probe::kIdle; }
    // Probes the link took, and those it did not, so far.
    uint64_t ProbesPassed() const { return probesPassed_; }
    uint64_t ProbesFailed() const { return probesFailed_; }

    // Whether a report interval closed lately.
    bool ReportsCome(int64_t nowNs) const { return haveReport_ && nowNs - reportNs_ < tuning_.reportsMissingNs; }

    bool Limited() const { return limited_; }
    // The loss of the last interval reported (0 before one).
    double LastLoss() const { return lastLoss_; }
    uint64_t BytesPerSecond() const { return rate_; }
    // Why the limit was last cut, in words for the log ("" before a cut).
    const char* CutReason() const { return reason_; }
    // What the link delivered of the video while it was full lately, the mean over the
    // last deliveredWindowNs (the newest remembered when none is that young, unless
    // !newestWhenNoneYoung; 0: unknown).
    uint64_t DeliveredBytesPerSecond(int64_t nowNs, bool newestWhenNoneYoung = true) const;

private:
    struct Delivered {
        int64_t atNs = 0;
        double bytes = 0;
        double seconds = 0;
    };
    static constexpr int kDeliveredSamples = 32;
    // The sizes of the newest video packets by their numbers (a second and more of a busy
    // stream), so that a report's packets are counted with their own sizes.
    static constexpr int kPacketSlots = 4096;

    // Starts a new interval at this report.
    void Restart(int64_t nowNs, const Reception& reception);
    void Remember(int64_t nowNs, double bytes, double seconds);
    // The bytes of the packets numbered after `from` up to `to` (extended numbers); -1
    // when they are not all known.
    double BytesOfPackets(uint32_t from, uint32_t to) const;
    // The least round trip seen (-1: none yet).
    int64_t QueueDelayNs() const;
    // Compares this interval's video sent and delivered with the interval before's.
    // `packets`: how many the report counts (what chance can do to their loss share).
    void ComparePinned(int64_t nowNs, double sentRate, double delivered, double loss, int64_t packets);
    // The packets numbered after `from` up to `to` that the viewer asked for.
    int64_t AskedPackets(uint32_t from, uint32_t to) const;
    void EndProbe(int64_t nowNs, bool passed);
    // The link takes everything again: no limit, and what it delivered while full is forgotten.
    void Lift();
    // A report answers the probe, or shows a full link while one runs.
    void JudgeProbe(int64_t nowNs, const Reception& reception);

    enum class Probe { kIdle, kSending, kAwaiting };
    Probe probe_ = Probe::kIdle;
    int64_t probeStartNs_ = 0;
    int64_t probeEndNs_ = 0;
    int64_t nextProbeNs_ = 0;
    uint64_t probeTarget_ = 0;
    uint64_t probeSent_ = 0;
    uint32_t probeTag_ = 0;
    bool probePassedLast_ = false;
    uint64_t probesPassed_ = 0;
    uint64_t probesFailed_ = 0;
    bool packetAsked_[kPacketSlots] = {};
    bool asksForLoss_ = false;
    uint64_t unaskedLossReports_ = 0;
    int64_t unaskedLost_ = 0;
    int64_t unaskedAsked_ = 0;

    Tuning tuning_;
    bool haveReport_ = false;
    int64_t reportNs_ = 0;
    uint64_t sentSinceReport_ = 0;
    uint64_t streamSinceReport_ = 0;
    uint64_t soundSinceReport_ = 0;
    double streamEwma_ = 0;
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
    uint16_t packetBytes_[kPacketSlots] = {};
    uint16_t newestSequence_ = 0;
    bool anyNumbered_ = false;
    // The interval before's video rate and what the link delivered of it (0: unknown).
    double previousSent_ = 0;
    double previousDelivered_ = 0;
    double previousLoss_ = 0;
    int64_t previousPackets_ = 0;
    int64_t pinnedNs_ = 0;    // when a flat delivered rate last showed a full link
    int64_t followedNs_ = 0;  // when a delivered rate that followed ours last showed room
    double lastLoss_ = 0;
    const char* reason_ = "";
    bool firstInterval_ = true;  // no interval evaluated yet
    int heavyReports_ = 0;
    int fullQueueReports_ = 0;
    bool limited_ = false;
    uint64_t rate_ = 0;
};

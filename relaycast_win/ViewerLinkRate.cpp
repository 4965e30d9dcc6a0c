#include "ViewerLinkRate.h"

#include <algorithm>
#include <cmath>

void ViewerLinkRate::Restart(int64_t nowNs, const Reception& reception) {
    reportNs_ = nowNs;
    roundTripNs_ = -1;
    sentSinceReport_ = 0;
    streamSinceReport_ = 0;
    soundSinceReport_ = 0;
    videoBytes_ = 0;
    videoPackets_ = 0;
    counted_ = reception.counted;
    highestSequence_ = reception.highestSequence;
    cumulativeLost_ = reception.cumulativeLost;
}

void ViewerLinkRate::Remember(int64_t nowNs, double bytes, double seconds) {
    delivered_[deliveredNext_] = Delivered{nowNs, bytes, seconds};
    deliveredNext_ = (deliveredNext_ + 1) % kDeliveredSamples;
}

uint64_t ViewerLinkRate::DeliveredBytesPerSecond(int64_t nowNs, bool newestWhenNoneYoung) const {
    double bytes = 0, seconds = 0;
    const Delivered* newest = nullptr;
    for (const Delivered& d : delivered_) {
        if (d.atNs == 0 || nowNs - d.atNs > tuning_.deliveredMemoryNs || d.seconds <= 0) continue;
        if (!newest || d.atNs > newest->atNs) newest = &d;
        if (nowNs - d.atNs > tuning_.deliveredWindowNs) continue;
        bytes += d.bytes;
        seconds += d.seconds;
    }
    if (seconds <= 0 && newest && newestWhenNoneYoung) {
        bytes = newest->bytes;
        seconds = newest->seconds;
    }
    return seconds > 0 ? static_cast<uint64_t>(bytes / seconds) : 0;
}

double ViewerLinkRate::BytesOfPackets(uint32_t from, uint32_t to) const {
    const uint32_t count = to - from;
    if (!anyNumbered_ || count == 0 || count > kPacketSlots) return -1;
    // The ring holds the newest kPacketSlots numbers: `from` must be among them still.
    const uint16_t age = static_cast<uint16_t>(newestSequence_ - static_cast<uint16_t>(from));
    if (age >= kPacketSlots || static_cast<uint16_t>(newestSequence_ - static_cast<uint16_t>(to)) >= kPacketSlots)
        return -1;
    double bytes = 0;
    for (uint32_t n = from + 1; n != to + 1; ++n) {
        const uint16_t size = packetBytes_[n & (kPacketSlots - 1)];
        if (size == 0) return -1;
        bytes += size;
    }
    return bytes;
}

int64_t ViewerLinkRate::QueueDelayNs() const {
    if (roundTripNs_ < 0 || leastRoundTripNs_ < 0) return 0;
    return roundTripNs_ - leastRoundTripNs_;
}

void ViewerLinkRate::ComparePinned(int64_t nowNs, double sentRate, double delivered, double loss, int64_t packets) {
    const bool rose = sentRate >= previousSent_;
    const double lowSent = std::min(sentRate, previousSent_), highSent = std::max(sentRate, previousSent_);
    const double lowDelivered = rose ? previousDelivered_ : delivered;
    const double highDelivered = rose ? delivered : previousDelivered_;
    const double highLoss = rose ? loss : previousLoss_;
    const double lowLoss = rose ? previousLoss_ : loss;
    const int64_t highPackets = rose ? packets : previousPackets_;
    const int64_t lowPackets = rose ? previousPackets_ : packets;
    previousSent_ = sentRate;
    previousDelivered_ = delivered;
    previousLoss_ = loss;
    previousPackets_ = packets;
    // A full link loses (what does not fit) in the interval that sent more.
    if (lowSent <= 0 || lowDelivered <= 0 || highLoss < tuning_.lightLoss) return;
    const double rise = highSent / lowSent;
    if (rise < tuning_.pinnedSentRise) return;
    if (highDelivered >= lowDelivered * (1.0 + (rise - 1.0) / 2.0)) {
        followedNs_ = nowNs;
        return;
    }
    // What the link delivered stayed flat because the interval that sent more lost more.
    // Random loss does that too, by chance: it counts only when the difference of the two
    // shares is beyond what chance makes of their packets. (A full link's excess is what
    // did not fit, a fifth and more of the larger interval.)
    if (highPackets <= 0 || lowPackets <= 0) return;
    const double pooled = (highLoss * static_cast<double>(highPackets) + lowLoss * static_cast<double>(lowPackets)) /
                          static_cast<double>(highPackets + lowPackets);
    const double chance = std::sqrt(std::max(pooled * (1.0 - pooled), 1e-6) *
                                    (1.0 / static_cast<double>(highPackets) + 1.0 / static_cast<double>(lowPackets)));
    if (highLoss - lowLoss >= tuning_.pinnedChanceErrors * chance) pinnedNs_ = nowNs;
}

int64_t ViewerLinkRate::AskedPackets(uint32_t from, uint32_t to) const {
    const uint32_t count = to - from;
    if (!anyNumbered_ || count == 0 || count > kPacketSlots) return -1;
    if (static_cast<uint16_t>(newestSequence_ - static_cast<uint16_t>(from)) >= kPacketSlots ||
        static_cast<uint16_t>(newestSequence_ - static_cast<uint16_t>(to)) >= kPacketSlots)
        return -1;
    int64_t asked = 0;
    for (uint32_t n = from + 1; n != to + 1; ++n)
        if (packetAsked_[n & (kPacketSlots - 1)]) ++asked;
    return asked;
}

bool ViewerLinkRate::StartProbe(int64_t nowNs, uint64_t wantedBytesPerSecond) {
    // An answer that never came: the report was lost, or the queue held it.
    if (probe_ == Probe::kAwaiting && nowNs - probeEndNs_ > tuning_.probeVerdictNs) EndProbe(nowNs, false);
    if (!limited_) {
        probe_ = Probe::kIdle;
        probePassedLast_ = false;
        return false;
    }
    if (probe_ != Probe::kIdle || nowNs < nextProbeNs_ || heavyReports_ > 0 || fullQueueReports_ > 0) return false;
    // Twice the limit; three times once the link took a probe, but no more than what is
    // wanted (what is kept of a probe is that).
    uint64_t target = static_cast<uint64_t>(static_cast<double>(rate_) * tuning_.probeFactor);
    if (probePassedLast_) {
        const uint64_t wanted = static_cast<uint64_t>(static_cast<double>(wantedBytesPerSecond) / tuning_.probeKeep);
        const uint64_t most = static_cast<uint64_t>(static_cast<double>(rate_) * tuning_.probeFactorAfterPass);
        target = wanted > rate_ && wanted < most ? std::max(wanted, rate_ + rate_ / 4) : most;
    }
    probeTarget_ = target;
    probeStartNs_ = nowNs;
    probeSent_ = 0;
    probe_ = Probe::kSending;
    return true;
}

size_t ViewerLinkRate::ProbeOwed(int64_t nowNs) const {
    if (probe_ != Probe::kSending) return 0;
    const int64_t elapsed = std::min(std::max<int64_t>(nowNs - probeStartNs_, 0), tuning_.probeNs);
    const double due = static_cast<double>(probeTarget_) * static_cast<double>(elapsed) / 1e9;
    return due > static_cast<double>(probeSent_) ? static_cast<size_t>(due - static_cast<double>(probeSent_)) : 0;
}

bool ViewerLinkRate::ProbeSent(int64_t nowNs) {
    return probe_ == Probe::kSending && nowNs - probeStartNs_ >= tuning_.probeNs;
}

void ViewerLinkRate::OnProbeReport(int64_t nowNs, uint32_t compactNtp) {
    if (probe_ != Probe::kSending) return;
    probeTag_ = compactNtp;
    probeEndNs_ = nowNs;
    probe_ = Probe::kAwaiting;
}

void ViewerLinkRate::EndProbe(int64_t nowNs, bool passed) {
    probe_ = Probe::kIdle;
    probePassedLast_ = passed;
    if (!passed) {
        ++probesFailed_;
        nextProbeNs_ = nowNs + tuning_.probeGapNs;
        return;
    }
    ++probesPassed_;
    nextProbeNs_ = nowNs;
    if (!limited_) return;
    const uint64_t kept = static_cast<uint64_t>(static_cast<double>(probeTarget_) * tuning_.probeKeep);
    if (kept > rate_) rate_ = kept;
    if (streamEwma_ > 0 && static_cast<double>(rate_) >= tuning_.liftFactor * streamEwma_) Lift();
}

void ViewerLinkRate::JudgeProbe(int64_t nowNs, const Reception& reception) {
    const bool lossy = reception.fractionLost >= tuning_.lightLoss * 256;
    const bool queued = reception.roundTripNs >= 0 && leastRoundTripNs_ >= 0 &&
                        reception.roundTripNs - leastRoundTripNs_ >= tuning_.queueHoldNs;
    if (probe_ == Probe::kAwaiting && reception.lastSenderReport != 0 && reception.lastSenderReport == probeTag_) {
        // The answer to the sender report behind the probe: it crossed the probe's queue.
        EndProbe(nowNs, reception.roundTripNs >= 0 && !queued && !lossy);
        return;
    }
    if (queued || lossy) EndProbe(nowNs, false);
}

void ViewerLinkRate::OnRequestedLoss(int64_t nowNs, int64_t ns, uint64_t packets, uint64_t bytes, uint64_t named) {
    if (ns <= 0 || ReportsCome(nowNs)) return;
    const double seconds = static_cast<double>(ns) / 1e9;
    if (static_cast<double>(packets) < tuning_.fullLinkPacketsPerSecond * seconds) return;
    const double loss = std::min(1.0, static_cast<double>(named) / static_cast<double>(packets));
    lastLoss_ = loss;
    if (loss < tuning_.overwhelmingLoss) {
        if (loss <= tuning_.heavyLoss) heavyReports_ = 0;
        return;
    }
    // What got through of what we sent over the same time: the link's rate while full.
    const double delivered = static_cast<double>(bytes) * (1.0 - loss) / seconds;
    Remember(nowNs, delivered * seconds, seconds);
    heavyReports_ += firstInterval_ ? 2 : 1;
    firstInterval_ = false;
    if (heavyReports_ < 2) return;
    heavyReports_ = 2;
    const uint64_t through = std::max(tuning_.floorBytesPerSecond,
                                      static_cast<uint64_t>(static_cast<double>(DeliveredBytesPerSecond(nowNs)) *
                                                            tuning_.backOff));
    rate_ = limited_ ? std::min(rate_, through) : through;
    limited_ = true;
    reason_ = "its lost-packet requests name most of what it was sent";
    probe_ = Probe::kIdle;
    probePassedLast_ = false;
    nextProbeNs_ = nowNs + tuning_.probeGapNs;
}

void ViewerLinkRate::OnReport(int64_t nowNs, const Reception& reception) {
    if (reception.roundTripNs >= 0) {
        // The least of the interval: a queue delays every report in it, a busy moment of
        // either side only some.
        if (roundTripNs_ < 0 || reception.roundTripNs < roundTripNs_) roundTripNs_ = reception.roundTripNs;
        if (leastRoundTripNs_ < 0 || reception.roundTripNs < leastRoundTripNs_)
            leastRoundTripNs_ = reception.roundTripNs;
    }
    if (probe_ != Probe::kIdle) JudgeProbe(nowNs, reception);
    const int64_t interval = nowNs - reportNs_;
    if (!haveReport_ || interval <= 0 || interval > tuning_.maxIntervalNs) {
        haveReport_ = true;
        Restart(nowNs, reception);
        return;
    }
    // An early report (with a lost-packet request) adds to the interval under way.
    if (interval < tuning_.minIntervalNs) return;

    const double seconds = static_cast<double>(interval) / 1e9;
    const double sentRate = static_cast<double>(sentSinceReport_) / seconds;
    const double streamRate = static_cast<double>(streamSinceReport_) / seconds;
    // What the stream carries over the last seconds: one interval's can be nearly
    // nothing (the host paused between two pictures), and no limit is lifted on that.
    streamEwma_ = streamEwma_ <= 0 ? streamRate : streamEwma_ + (streamRate - streamEwma_) * std::min(1.0, seconds / 2.0);
    double loss = reception.fractionLost / 256.0;
    bool haveDelivered = false;
    double delivered = 0;
    double reported = 0;  // what the report counts as sent to it over the same packets
    // Counts of the same stream that went forward: the loss over the whole interval, and
    // what arrived of it. (A sequence number that went back, or counts that make no
    // sense, leave the report's own loss share.)
    const int64_t expected = static_cast<int64_t>(reception.highestSequence) - static_cast<int64_t>(highestSequence_);
    const bool counted = reception.counted && counted_ && expected > 0 && expected < (1 << 20);
    if (counted) {
        const int64_t lost =
            std::min<int64_t>(std::max<int64_t>(int64_t{reception.cumulativeLost} - cumulativeLost_, 0), expected);
        // Loss it never asked for (forged, or counted wrongly) tells nothing of the link.
        if (asksForLoss_ && lost >= tuning_.unaskedLossPackets) {
            const int64_t asked = AskedPackets(highestSequence_, reception.highestSequence);
            // (Packets we no longer know cannot bear it out either.)
            if (asked < 0 || static_cast<double>(asked) < tuning_.askedShare * static_cast<double>(lost)) {
                ++unaskedLossReports_;
                unaskedLost_ = lost;
                unaskedAsked_ = asked;
                previousSent_ = previousDelivered_ = previousLoss_ = 0;
                previousPackets_ = 0;
                heavyReports_ = 0;
                Restart(nowNs, reception);
                return;
            }
        }
        loss = static_cast<double>(lost) / static_cast<double>(expected);
        // The very packets the report counts, by their sizes where we still know them,
        // else at the mean size of what we sent over the interval.
        double bytes = BytesOfPackets(highestSequence_, reception.highestSequence);
        if (bytes < 0 && videoPackets_ > 0)
            bytes = static_cast<double>(expected) * static_cast<double>(videoBytes_) / static_cast<double>(videoPackets_);
        if (bytes >= 0) {
            // The link carried our sound too, lost in the same share: the video alone,
            // which the reports count, reads low by what it took.
            const double others =
                videoBytes_ > 0 ? static_cast<double>(videoBytes_ + soundSinceReport_) / static_cast<double>(videoBytes_)
                                : 1.0;
            reported = others * bytes / seconds;
            delivered = reported * static_cast<double>(expected - lost) / static_cast<double>(expected);
            haveDelivered = true;
        }
    }
    // Sent and delivered are compared over the packets the report counts: what we sent
    // over our own interval covers other packets (those still on their way at either
    // end), and random loss with that difference can look like a link that took no more.
    if (haveDelivered) {
        ComparePinned(nowNs, reported, delivered, loss, expected);
    } else {
        previousSent_ = previousDelivered_ = previousLoss_ = 0;
        previousPackets_ = 0;
    }
    const int64_t queue = QueueDelayNs();
    // Without a round trip there is nothing but the loss to go by.
    const bool roundTripKnown = roundTripNs_ >= 0;
    // The newer of the two comparisons counts: a link that took more when we sent more
    // had room then, one that did not was full.
    const bool pinned = pinnedNs_ > followedNs_ && nowNs - pinnedNs_ <= tuning_.deliveredMemoryNs;
    const bool followed = followedNs_ > pinnedNs_ && nowNs - followedNs_ <= tuning_.deliveredMemoryNs;
    // A round trip grown by a queue shows a full link unless what the link delivered
    // lately followed what we sent: then the round trip grew on a busy PC (either side's
    // scheduling delays the reports), not in a queue.
    // A light stream (a still screen's few packets) cannot fill a link, whatever it loses.
    const bool light = counted && static_cast<double>(expected) < tuning_.fullLinkPacketsPerSecond * seconds;
    const bool linkFull = !light && (!roundTripKnown || pinned || loss >= tuning_.overwhelmingLoss ||
                                     (queue >= tuning_.queueHoldNs && !followed));
    Restart(nowNs, reception);
    lastLoss_ = loss;
    // What arrived is what the link takes while it was full (loss or a queue) and we
    // offered it at least what it delivered before: little sent into a queue still full
    // tells only how little we sent.
    // (Compared with the last few seconds only: a link that dropped seconds after it
    // was full at a higher rate is sent less than it delivered then.)
    const uint64_t deliveredBefore = DeliveredBytesPerSecond(nowNs, false);
    const bool full = (loss >= tuning_.lightLoss && linkFull) || (!light && queue >= tuning_.queueHoldNs);
    const bool remembered = haveDelivered && full && reported >= static_cast<double>(deliveredBefore);
    if (remembered) Remember(nowNs, delivered * seconds, seconds);

    uint64_t deliveredLately = DeliveredBytesPerSecond(nowNs);
    // An interval that overflowed the link while we sent it at least what it delivered
    // before tells what it takes now: the mean may still hold an interval that began
    // before the link dropped (a WiFi dip from 4 Mbit/s to 500 kbit/s read three times the
    // new rate), and a limit above the link keeps it overflowing.
    if (remembered && loss > tuning_.heavyLoss && linkFull)
        deliveredLately = std::min(deliveredLately, static_cast<uint64_t>(delivered));
    const uint64_t belowDelivered = std::max(
        tuning_.floorBytesPerSecond, static_cast<uint64_t>(static_cast<double>(deliveredLately) * tuning_.backOff));
    // Cut to what got through, below what the link delivered while full.
    const auto cut = [&] {
        const uint64_t through = deliveredLately > 0
                                     ? belowDelivered
                                     : static_cast<uint64_t>(sentRate * (1.0 - loss) * tuning_.backOff);
        rate_ = limited_ ? std::min(rate_, through) : through;
        rate_ = std::max(rate_, tuning_.floorBytesPerSecond);
        limited_ = true;
        probe_ = Probe::kIdle;
        probePassedLast_ = false;
        nextProbeNs_ = nowNs + tuning_.probeGapNs;
    };
    // Two intervals in a row of heavy loss on a full link, or of a full queue while we
    // keep to the link, cut the limit; so does one that shows both (the queue overflows).
    const bool heavy = loss > tuning_.heavyLoss && linkFull;
    const bool queueFull = limited_ && queue >= tuning_.queueCutNs;
    // A joiner's first interval that overwhelmed its link (its start, a group of pictures
    // at once) counts as two: a LAN's joiner loses nothing, and each second more it waits
    // on the whole stream it sees nothing.
    const bool overwhelmedAtStart = firstInterval_ && heavy && loss >= tuning_.overwhelmingLoss;
    firstInterval_ = false;
    heavyReports_ = heavy ? std::min(heavyReports_ + (overwhelmedAtStart ? 2 : 1), 2) : 0;
    fullQueueReports_ = queueFull ? std::min(fullQueueReports_ + 1, 2) : 0;
    if (heavyReports_ >= 2 || fullQueueReports_ >= 2 || (heavy && queueFull)) {
        if (heavy && queueFull)
            reason_ = "heavy loss with its queue full";
        else if (fullQueueReports_ >= 2)
            reason_ = "its queue stays full";
        else if (loss >= tuning_.overwhelmingLoss)
            reason_ = "overwhelming loss";
        else if (!roundTripKnown)
            reason_ = "heavy loss, round trip unknown";
        else if (pinned)
            reason_ = "heavy loss while what it delivered stayed flat";
        else
            reason_ = "heavy loss with a grown round trip";
        cut();
        fullQueueReports_ = 0;
        return;
    }
    if (!limited_ || heavy || queueFull) return;
    if ((loss >= tuning_.lightLoss && linkFull) || queue >= tuning_.queueHoldNs) return;
    // No evidence that the link takes more unless it was offered nearly the limit (or
    // the whole stream) and delivered what it was offered: a link that delivers less than
    // it is sent is filling its queue.
    const bool offered = sentRate >= tuning_.evidenceShare * static_cast<double>(rate_) ||
                         (streamRate > 0 && sentRate >= 0.95 * streamRate);
    const bool took = !haveDelivered || delivered >= tuning_.tookShare * sentRate;
    if (!offered || !took) return;
    const double step =
        std::max(static_cast<double>(rate_) * tuning_.growth, static_cast<double>(tuning_.minStepBytesPerSecond));
    rate_ += static_cast<uint64_t>(std::min(1.0, seconds) * step);
    if (static_cast<double>(rate_) >= tuning_.liftFactor * std::max(streamRate, streamEwma_)) Lift();
}

void ViewerLinkRate::Lift() {
    limited_ = false;
    // What the link delivered while it was full tells nothing of what it takes the next
    // time it fills (a joiner's start overflowed a 4 Mbit/s link; seconds later the same
    // link at 500 kbit/s was paced at 2.9 Mbit/s on that).
    for (Delivered& d : delivered_) d = Delivered();
}

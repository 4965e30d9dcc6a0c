#include "ViewerLinkRate.h"

#include <algorithm>

void ViewerLinkRate::Restart(int64_t nowNs, const Reception& reception) {
    reportNs_ = nowNs;
    roundTripNs_ = -1;
    sentSinceReport_ = 0;
    streamSinceReport_ = 0;
    videoBytes_ = 0;
    videoPackets_ = 0;
    counted_ = reception.counted;
    highestSequence_ = reception.highestSequence;
    cumulativeLost_ = reception.cumulativeLost;
}

void ViewerLinkRate::Remember(int64_t nowNs, uint64_t bytesPerSecond) {
    delivered_[deliveredNext_] = Delivered{nowNs, bytesPerSecond};
    deliveredNext_ = (deliveredNext_ + 1) % kDeliveredSamples;
}

uint64_t ViewerLinkRate::DeliveredBytesPerSecond(int64_t nowNs) const {
    uint64_t most = 0;
    for (const Delivered& d : delivered_)
        if (d.atNs != 0 && nowNs - d.atNs <= tuning_.deliveredMemoryNs) most = std::max(most, d.bytesPerSecond);
    return most;
}

int64_t ViewerLinkRate::QueueDelayNs() const {
    if (roundTripNs_ < 0 || leastRoundTripNs_ < 0) return 0;
    return roundTripNs_ - leastRoundTripNs_;
}

void ViewerLinkRate::ComparePinned(int64_t nowNs, double sentRate, double delivered, double loss) {
    const double lowSent = std::min(sentRate, previousSent_), highSent = std::max(sentRate, previousSent_);
    const double lowDelivered = sentRate < previousSent_ ? delivered : previousDelivered_;
    const double highDelivered = sentRate < previousSent_ ? previousDelivered_ : delivered;
    const double highLoss = sentRate < previousSent_ ? previousLoss_ : loss;
    previousSent_ = sentRate;
    previousDelivered_ = delivered;
    previousLoss_ = loss;
    // A full link loses (what does not fit) in the interval that sent more.
    if (lowSent <= 0 || lowDelivered <= 0 || highLoss < tuning_.lightLoss) return;
    const double rise = highSent / lowSent;
    if (rise < tuning_.pinnedSentRise) return;
    if (highDelivered < lowDelivered * (1.0 + (rise - 1.0) / 2.0))
        pinnedNs_ = nowNs;
    else
        followedNs_ = nowNs;
}

void ViewerLinkRate::OnReport(int64_t nowNs, const Reception& reception) {
    if (reception.roundTripNs >= 0) {
        // The least of the interval: a queue delays every report in it, a busy moment of
        // either side only some.
        if (roundTripNs_ < 0 || reception.roundTripNs < roundTripNs_) roundTripNs_ = reception.roundTripNs;
        if (leastRoundTripNs_ < 0 || reception.roundTripNs < leastRoundTripNs_)
            leastRoundTripNs_ = reception.roundTripNs;
    }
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
    double loss = reception.fractionLost / 256.0;
    bool haveDelivered = false;
    double delivered = 0;
    double reported = 0;  // what the report counts as sent to it over the same packets
    // Counts of the same stream that went forward: the loss over the whole interval, and
    // what arrived of it. (A sequence number that went back, or counts that make no
    // sense, leave the report's own loss share.)
    const int64_t expected = static_cast<int64_t>(reception.highestSequence) - static_cast<int64_t>(highestSequence_);
    if (reception.counted && counted_ && expected > 0 && expected < (1 << 20)) {
        const int64_t lost =
            std::min<int64_t>(std::max<int64_t>(int64_t{reception.cumulativeLost} - cumulativeLost_, 0), expected);
        loss = static_cast<double>(lost) / static_cast<double>(expected);
        if (videoPackets_ > 0) {
            const double packetBytes = static_cast<double>(videoBytes_) / static_cast<double>(videoPackets_);
            delivered = static_cast<double>(expected - lost) * packetBytes / seconds;
            reported = static_cast<double>(expected) * packetBytes / seconds;
            haveDelivered = true;
        }
    }
    // Sent and delivered are compared over the packets the report counts: what we sent
    // over our own interval covers other packets (those still on their way at either
    // end), and random loss with that difference can look like a link that took no more.
    if (haveDelivered)
        ComparePinned(nowNs, reported, delivered, loss);
    else
        previousSent_ = previousDelivered_ = previousLoss_ = 0;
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
    const bool linkFull = !roundTripKnown || pinned || (queue >= tuning_.queueHoldNs && !followed);
    Restart(nowNs, reception);
    // While the link is full (or we already keep to it), what arrived is what it takes.
    if (haveDelivered && (limited_ || loss >= tuning_.lightLoss)) Remember(nowNs, static_cast<uint64_t>(delivered));

    const uint64_t deliveredLately = DeliveredBytesPerSecond(nowNs);
    const uint64_t lowest = std::max(tuning_.floorBytesPerSecond,
                                     static_cast<uint64_t>(static_cast<double>(deliveredLately) * tuning_.backOff));
    // Cut to what got through, never below what the link delivered lately.
    const auto cut = [&] {
        uint64_t through = static_cast<uint64_t>(sentRate * (1.0 - loss) * tuning_.backOff);
        if (deliveredLately > 0) through = std::min(through, lowest);
        rate_ = limited_ ? std::min(rate_, through) : through;
        rate_ = std::max(rate_, lowest);
        limited_ = true;
    };
    if (loss > tuning_.heavyLoss && linkFull) {
        if (++heavyReports_ < 2) return;
        heavyReports_ = 2;
        cut();
        return;
    }
    heavyReports_ = 0;
    if (!limited_) return;
    if (queue >= tuning_.queueCutNs) {
        if (++fullQueueReports_ >= 2) {
            fullQueueReports_ = 0;
            cut();
        }
        return;
    }
    fullQueueReports_ = 0;
    if ((loss >= tuning_.lightLoss && linkFull) || queue >= tuning_.queueHoldNs) return;
    const double step =
        std::max(static_cast<double>(rate_) * tuning_.growth, static_cast<double>(tuning_.minStepBytesPerSecond));
    rate_ += static_cast<uint64_t>(std::min(1.0, seconds) * step);
    if (static_cast<double>(rate_) >= tuning_.liftFactor * streamRate) limited_ = false;
}

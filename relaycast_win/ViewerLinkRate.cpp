#include "ViewerLinkRate.h"

#include <algorithm>

void ViewerLinkRate::OnReport(int64_t nowNs, uint8_t fractionLost) {
    const uint64_t sent = sentSinceReport_;
    const uint64_t stream = streamSinceReport_;
    const int64_t interval = nowNs - reportNs_;
    const bool comparable = haveReport_ && interval > 0 && interval <= tuning_.maxIntervalNs;
    haveReport_ = true;
    reportNs_ = nowNs;
    sentSinceReport_ = 0;
    streamSinceReport_ = 0;
    if (!comparable) return;

    const double loss = fractionLost / 256.0;
    const double sentRate = static_cast<double>(sent) * 1e9 / static_cast<double>(interval);
    if (loss > tuning_.heavyLoss) {
        if (++heavyReports_ < 2) return;
        heavyReports_ = 2;
        const uint64_t through = static_cast<uint64_t>(sentRate * (1.0 - loss) * tuning_.backOff);
        rate_ = limited_ ? std::min(rate_, through) : through;
        rate_ = std::max(rate_, tuning_.floorBytesPerSecond);
        limited_ = true;
        return;
    }
    heavyReports_ = 0;
    if (!limited_ || loss >= tuning_.lightLoss) return;
    const double seconds = std::min(1.0, static_cast<double>(interval) / 1e9);
    rate_ += static_cast<uint64_t>(
        seconds * std::max(static_cast<double>(rate_) * tuning_.growth, static_cast<double>(tuning_.minStepBytesPerSecond)));
    const double streamRate = static_cast<double>(stream) * 1e9 / static_cast<double>(interval);
    if (static_cast<double>(rate_) >= tuning_.liftFactor * streamRate) limited_ = false;
}

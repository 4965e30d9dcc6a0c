/*
 * Turns free space and bytes written into the seconds left on disk. AtStart resets the clock and
 * the sample window, and judges free space at the expected rate. WhileRecording adds one sample
 * per check and compares free space against the higher of the whole-run rate and the recent rate.
 * It answers at most once, guarded by warned_, which a short enough answer from AtStart also sets.
 */
#include "RecordSpaceWatch.h"

#include <algorithm>

int64_t RecordSpaceWatch::SecondsHeld(int64_t freeBytes, int64_t bytesPerSecond) const {
    // A rate of zero or below counts as 1 byte/s, so there is no division by zero; e.g. 6000000
    // free bytes at 10000 bytes/s hold 600 s.
    return freeBytes / std::max<int64_t>(1, bytesPerSecond);
}

int64_t RecordSpaceWatch::AtStart(int64_t freeBytes, int64_t nowUs) {
    startUs_ = nowUs;
    samples_.clear();
    samples_.emplace_back(nowUs, 0);
    if (freeBytes < 0) return -1;
    const int64_t seconds = SecondsHeld(freeBytes, expected_);
    if (seconds >= kStartWarnSeconds) return -1;
    // E.g. 50 s said here is already below the running limit, so warned_ keeps WhileRecording from
    // saying it again.
    if (seconds < kRunningWarnSeconds) warned_ = true;
    return seconds;
}

int64_t RecordSpaceWatch::WhileRecording(int64_t freeBytes, int64_t writtenBytes, int64_t nowUs) {
    if (startUs_ < 0) startUs_ = nowUs;
    while (samples_.size() > 1 && nowUs - samples_[1].first >= kRateWindowUs) samples_.pop_front();
    samples_.emplace_back(nowUs, writtenBytes);
    if (warned_ || freeBytes < 0) return -1;
    int64_t rate = expected_;
    const int64_t ranUs = nowUs - startUs_;
    // E.g. 30000000 bytes after 10 s gives 3000000 B/s overall; if the front sample 5 s back held
    // 10000000, the recent rate is 4000000 B/s, and that one is used.
    if (ranUs >= kFirstMeasureUs) {
        const auto& oldest = samples_.front();
        const int64_t windowUs = nowUs - oldest.first;
        const int64_t recent = windowUs > 0 ? (writtenBytes - oldest.second) * 1000000 / windowUs : 0;
        rate = std::max(writtenBytes * 1000000 / ranUs, recent);
    }
    const int64_t seconds = SecondsHeld(freeBytes, rate);
    if (seconds >= kRunningWarnSeconds) return -1;
    warned_ = true;
    return seconds;
}

#include "ViewerReception.h"

void ViewerReception::OnSent(uint16_t sequence, int64_t nowNs) {
    if (!sentAny_) {
        sentAny_ = true;
        highest_ = sequence;
    } else {
        // A packet numbered before the highest (a withdrawn picture's numbers reused)
        // changes nothing.
        const int16_t ahead = static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(highest_)));
        if (ahead > 0) highest_ += ahead;
    }
    const Sample* newest = sampleCount_ > 0 ? &samples_[(nextSample_ + kSamples - 1) % kSamples] : nullptr;
    if (newest && nowNs - newest->sentNs < kSampleGapNs) {
        // Within the gap the newest sample moves on with the stream; its time stays that
        // of the first packet it stands for, so the lag is never shortened.
        samples_[(nextSample_ + kSamples - 1) % kSamples].sequence = highest_;
        return;
    }
    samples_[nextSample_] = Sample{highest_, nowNs};
    nextSample_ = (nextSample_ + 1) % kSamples;
    if (sampleCount_ < kSamples) ++sampleCount_;
}

bool ViewerReception::Acknowledges(uint32_t extendedHighest, int64_t nowNs) const {
    if (!sentAny_) return false;
    // The number it names, as the relay counts: at or behind the highest sent.
    const uint16_t behind = static_cast<uint16_t>(static_cast<uint16_t>(highest_) - static_cast<uint16_t>(extendedHighest));
    if (behind >= 0x8000) return false;  // ahead of anything sent, or from long ago
    const int64_t acknowledged = highest_ - behind;
    // What it must have by now: everything sent up to lagNs ago. The samples only move
    // on, so the newest one that old says it (a sample's number is the highest sent
    // within kSampleGapNs of its time: the lag is read that much shorter at most).
    // Without one that old, the stream is younger than the lag: its first packets.
    const int64_t before = nowNs - lagNs_;
    int64_t required = -1;
    for (size_t i = 0; i < sampleCount_; ++i) {
        const Sample& sample = samples_[(nextSample_ + kSamples - 1 - i) % kSamples];
        if (sample.sentNs <= before) {
            required = sample.sequence;
            break;
        }
    }
    if (required < 0) required = samples_[(nextSample_ + kSamples - sampleCount_) % kSamples].sequence;
    // A picture's last few packets lost on the way and not yet sent again leave its
    // highest number that much short; a stream moves on by far more within the lag.
    return acknowledged + kLostTail >= required;
}

// Whether a viewer's receiver reports show that it receives what the relay sends it:
// the only sign, at the relay, that a member plays. A report acknowledges when the
// highest sequence number it received covers every packet the relay sent it up to
// lagNs before the report came, and is no packet the relay has not sent. Connectivity
// checks and handshake records show only that the member's program runs; a report that
// repeats an old number (media thrown away), names numbers the relay never sent or comes
// for another stream proves nothing either. A stream that pauses asks no more than its
// last packet: a still screen's viewer keeps acknowledging it.
//
// Only the low 16 bits of the report's extended number are read: a receiver counts its
// cycles from its own first packet, and within the lag a stream never sends 32,768
// packets (that would be 50 Gbit/s of full-size packets for 5 s).
//
// Knows no socket and no clock: the viewer's session calls it under the hub's lock with
// monotonic ns.
#pragma once

#include <cstddef>
#include <cstdint>

class ViewerReception {
public:
    explicit ViewerReception(int64_t lagNs) : lagNs_(lagNs) {}

    // A packet of the stream went out to the viewer.
    void OnSent(uint16_t sequence, int64_t nowNs);
    // Its receiver report's extended highest sequence number: whether it acknowledges
    // what was sent.
    bool Acknowledges(uint32_t extendedHighest, int64_t nowNs) const;

    bool SentAny() const { return sentAny_; }

private:
    struct Sample {
        int64_t sequence;
        int64_t sentNs;
    };
    // Sent numbers are sampled at most this often; the samples cover more than any lag
    // (kSamples * kSampleGapNs).
    static constexpr int64_t kSampleGapNs = 100ll * 1000 * 1000;
    static constexpr size_t kSamples = 256;
    static constexpr int64_t kLostTail = 16;

    int64_t lagNs_;
    bool sentAny_ = false;
    int64_t highest_ = 0;  // the highest number sent, counted on past each wrap
    Sample samples_[kSamples] = {};
    size_t sampleCount_ = 0;
    size_t nextSample_ = 0;
};

// Converts audio packets of any rate, channel layout and sample format to one fixed
// output format. The conversion context is rebuilt only when the input format changes.
#pragma once

#include <cstdint>

struct AVFrame;
struct SwrContext;

class AudioResampler {
public:
    AudioResampler(int outRate, uint64_t outLayout, int outFormat);
    ~AudioResampler();
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    // planes: 8 plane pointers (interleaved input uses plane 0 only); inLayout is an FFmpeg
    // channel mask; inFormat an AVSampleFormat. Returns a new frame in the output format,
    // owned by the caller, or null when the input cannot be converted.
    AVFrame* Resample(const uint8_t* const planes[8], int frames, int inRate, uint64_t inLayout, int inFormat);
    void Free();

    // For tests: how many times a conversion context was set up.
    int SetupCount() const { return setupCount_; }

private:
    int outRate_;
    uint64_t outLayout_;
    int outFormat_;
    int inRate_ = 0;
    uint64_t inLayout_ = 0;
    int inFormat_ = -1;
    SwrContext* context_ = nullptr;
    int setupCount_ = 0;
};

// Opus encoder of the push stream: takes 48 kHz stereo planar float blocks of any length,
// converts them to signed 16-bit interleaved samples, queues them in a FIFO and encodes
// whole codec frames, each packet carrying its duration in microseconds. Packets carry
// in-band FEC, so that a receiver rebuilds a lost packet from the next one.
#pragma once

#include <vector>

#include "AudioResampler.h"

struct AVCodecContext;
struct AVAudioFifo;
struct AVFrame;
struct AVPacket;

class AudioEncoder {
public:
    // The loss the encoder prepares for: classroom WiFi loses a few percent, in bursts.
    static constexpr int kExpectedLossPercent = 5;

    AudioEncoder();
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    bool Open(int bitRate);
    // The packets finished by this call, in order, owned by the caller (av_packet_free).
    // Empty when the encoder is not open.
    std::vector<AVPacket*> Encode(const AVFrame* frame);

    // Codec frame size once open (0 before), and samples waiting in the FIFO.
    int FrameSize() const;
    int Buffered() const;

private:
    int sampleRate_ = 48000;
    int channels_ = 2;
    AVCodecContext* codec_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AudioResampler resampler_;
};

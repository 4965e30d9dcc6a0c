// Converts recorded audio blocks to the AAC encoder's format, regroups them into frames
// of the encoder's size and hands each packet to the writer. Packets carry times in
// samples. A failure stops it for good.
#pragma once

#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVAudioFifo;
struct SwrContext;
class FFmpegWriter;

class RecordAudioEncoder {
public:
    RecordAudioEncoder(FFmpegWriter* writer, AVCodecContext* codec) : writer_(writer), codec_(codec) {}
    ~RecordAudioEncoder();
    RecordAudioEncoder(const RecordAudioEncoder&) = delete;
    RecordAudioEncoder& operator=(const RecordAudioEncoder&) = delete;

    // block null: flush the encoder.
    void Encode(const AVFrame* block);
    void Drain();
    bool Failed() const { return failed_; }

private:
    bool ReceiveOne();

    FFmpegWriter* writer_;
    AVCodecContext* codec_;
    SwrContext* converter_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    int64_t sampleCount_ = 0;
    bool failed_ = false;
};

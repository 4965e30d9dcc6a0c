// Encodes recorded pictures with the writer's H.264 codec context and hands each packet
// to the writer; remembers the time of the latest packet for the audio thread.
#pragma once

#include <atomic>
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
class FFmpegWriter;

class RecordVideoEncoder {
public:
    RecordVideoEncoder(FFmpegWriter* writer, AVCodecContext* codec) : writer_(writer), codec_(codec) {}

    void Send(const AVFrame* frame);
    // Flushes the codec and writes every packet still in it.
    void Drain();
    int64_t LastVideoPts() const { return lastVideoPts_; }

private:
    FFmpegWriter* writer_;
    AVCodecContext* codec_;
    std::atomic<int64_t> lastVideoPts_{0};
};

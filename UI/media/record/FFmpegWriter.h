// Owns one FFmpeg output: the container guessed from the file name, one H.264 video
// stream and one AAC audio stream, packet timing, interleaved writes under one lock, and
// the trailer.
#pragma once

#include "RecordSettings.h"
#include "ThreadUtil.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVPacket;

class FFmpegWriter {
public:
    FFmpegWriter();
    virtual ~FFmpegWriter();
    FFmpegWriter(const FFmpegWriter&) = delete;
    FFmpegWriter& operator=(const FFmpegWriter&) = delete;

    virtual bool Open(const RecordSettings& settings);
    virtual void Close();

    // Video packets carry times in microseconds; audio packets in samples. Called by
    // the encoder threads.
    virtual bool WriteVideoPacket(AVPacket* packet);
    bool WriteAudioPacket(AVPacket* packet);

    // The video's end in microseconds on the packets' clock: the last picture lasts until
    // then (at least one frame period), as it stayed on the screen until the recording
    // ended. Without it the last picture lasts one frame period.
    void SetVideoEnd(int64_t endUs) { videoEndUs_ = endUs; }

    AVCodecContext* VideoCodec() const { return videoCodec_; }
    AVCodecContext* AudioCodec() const { return audioCodec_; }

private:
    bool AddVideoStream(const RecordSettings& settings);
    bool AddAudioStream(const RecordSettings& settings);
    void WriteHeldVideo(int64_t duration);
    void Release();

    AVFormatContext* output_ = nullptr;
    AVCodecContext* videoCodec_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVPacket* heldVideo_ = nullptr;
    int64_t videoEndUs_ = -1;
    AVCodecContext* audioCodec_ = nullptr;
    AVStream* audioStream_ = nullptr;
    Mutex writerLock_;
};

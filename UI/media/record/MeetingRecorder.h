// Records the host's share to a file: takes the same pictures and mixed audio that go to
// the viewers, stamps them on a microsecond clock starting at the first picture, and
// feeds them into the encode pipeline, whose threads hand packets back to this writer.
#pragma once

#include <cstdint>
#include <memory>

#include "FFmpegWriter.h"
#include "I420Frame.h"

class RecordEncoder;

class MeetingRecorder : public FFmpegWriter {
public:
    // Microseconds on a monotonic clock.
    using Clock = int64_t (*)();

    MeetingRecorder();
    ~MeetingRecorder() override;

    bool Open(const RecordSettings& settings) override;
    void WriteVideo(const I420Frame& frame);
    void WriteAudio(const float* const planes[2], int frames);
    void Stop();

    // Tests drive the time stamps with a clock of their own.
    void SetClock(Clock clock) { clock_ = clock; }

private:
    int64_t startTime_ = -1;
    std::unique_ptr<RecordEncoder> encoder_;
    Clock clock_;
};

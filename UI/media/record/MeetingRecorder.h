// Records the host's share to a file: takes the same pictures and mixed audio that go to
// the viewers, stamps them on a microsecond clock starting at the first picture, and
// feeds them into the encode pipeline, whose threads hand packets back to this writer.
// Each picture takes a frame slot of its own at the recording's rate, the one nearest
// the time it came or, when that is taken, the next, never more than a slot late: a
// player that reads the file at that rate (ffmpeg does) finds the pictures' times
// strictly increasing. One that would be later still (a burst after a stall) is left out.
// The writes come from the live stream's threads and never wait: a picture the encoder
// has no room for is left out (counted) before it is even copied, and the copies go
// into buffers that are reused, so a running recording allocates nothing per picture.
// The encoders run at a lower priority than the live stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "FFmpegWriter.h"
#include "I420Frame.h"

class RecordEncoder;
class RecordSpaceWatch;
struct AVBufferPool;
struct AVFrame;

class MeetingRecorder : public FFmpegWriter {
public:
    // Microseconds on a monotonic clock.
    using Clock = int64_t (*)();

    MeetingRecorder();
    ~MeetingRecorder() override;

    bool Open(const RecordSettings& settings) override;
    // Stops, waits for the encoder threads and closes the writer.
    void Close() override;
    void WriteVideo(const I420Frame& frame);
    void WriteAudio(const float* const planes[2], int frames);
    // Ends the recording and completes its file, within a second also on a busy machine;
    // the destructor then waits for whatever an encoder thread still finishes.
    void Stop();

    // Tests drive the time stamps with a clock of their own.
    void SetClock(Clock clock) { clock_ = clock; }
    // Tests that want every picture in the file however slow the machine give Stop more
    // time (before Open); see RecordEncoder::SetStopLimits.
    void SetStopLimits(int64_t handOverMs, int64_t picturesBudgetMs) {
        stopHandOverMs_ = handOverMs;
        stopPicturesBudgetMs_ = picturesBudgetMs;
    }

    // The seconds of recording the free space on the file's disk holds, when they are to
    // be said (RecordSpaceWatch): the first call, right after Open, weighs the start at
    // the rate the settings allow; later ones the running recording at the rate it
    // writes. -1 when there is nothing to say. Called by the thread that stops it.
    int64_t SpaceToWarnOf();

    // Pictures left out of the file because the encoder was behind.
    int64_t DroppedPictures() const;
    // Pictures waiting for the encoder.
    size_t QueuedPictures() const;

private:
    // A picture of the codec's size whose planes come from the reused buffers; null when
    // there is no memory.
    AVFrame* NewPicture(int width, int height);
    // Notes the moment the recording ended (once).
    void MarkEnd();

    int64_t startTime_ = -1;
    // The frame slot of the last picture taken, and the pictures no slot was left for.
    int64_t lastSlot_ = -1;
    std::atomic<int64_t> crowdedPictures_{0};
    bool ended_ = false;
    AVBufferPool* picturePool_ = nullptr;
    int poolWidth_ = 0;
    int poolHeight_ = 0;
    std::unique_ptr<RecordEncoder> encoder_;
    std::unique_ptr<RecordSpaceWatch> spaceWatch_;
    int64_t expectedBytesPerSecond_ = 0;
    Clock clock_;
    int64_t stopHandOverMs_ = -1;
    int64_t stopPicturesBudgetMs_ = -1;
};

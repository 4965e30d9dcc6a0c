// Owns one FFmpeg output: the container guessed from the file name, one H.264 video
// stream and one AAC audio stream, packet timing, interleaved writes under one lock, and
// the trailer.
//
// The file is made new (NewFile): a name that is taken - by an earlier recording, or by
// a link another account planted in a shared save folder - is never opened, and the
// next free name is used instead; FFmpeg writes through the descriptor that creation
// gave. An MP4 is written in fragments (the track headers first, then a fragment about
// every second), so a file whose program was killed still plays up to its last fragment.
#pragma once

#include <string>

#include "NewFile.h"
#include "RecordSettings.h"
#include "ThreadUtil.h"

struct AVFormatContext;
struct AVIOContext;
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
    // Finish, then frees the codecs: only once no encoder uses them any more.
    virtual void Close();
    // Completes the file (the last picture, the trailer) and closes it; packets that
    // come later are left out. The codecs stay, for an encoder still busy with a frame.
    void Finish();

    // Video packets carry times in microseconds; audio packets in samples. Called by
    // the encoder threads (and by the stopping thread for what was still queued).
    virtual bool WriteVideoPacket(AVPacket* packet);
    virtual bool WriteAudioPacket(AVPacket* packet);

    // The video's end in microseconds on the packets' clock: the last picture lasts until
    // then (at least one frame period), as it stayed on the screen until the recording
    // ended. Without it the last picture lasts one frame period.
    void SetVideoEnd(int64_t endUs) { videoEndUs_ = endUs; }

    // Where the file went: settings.path, or the free name taken instead of it; empty
    // before a successful Open.
    const std::string& Path() const { return file_.Path(); }

    // Longest span of an MP4 fragment: what a killed recording loses at most, besides
    // what its encoders still held.
    static constexpr int64_t kFragmentUs = 1000000;

    AVCodecContext* VideoCodec() const { return videoCodec_; }
    AVCodecContext* AudioCodec() const { return audioCodec_; }

private:
    bool AddVideoStream(const RecordSettings& settings);
    bool AddAudioStream(const RecordSettings& settings);
    // Creates the file and hands FFmpeg a writer on its descriptor.
    bool OpenFile(const std::string& path);
    static int WriteToFile(void* self, uint8_t* data, int size);
    static int64_t SeekInFile(void* self, int64_t offset, int whence);
    // Under the writer lock.
    void WriteHeldVideo(int64_t duration);
    void CloseFile();
    void Release();

    AVFormatContext* output_ = nullptr;
    NewFile file_;
    AVIOContext* fileIo_ = nullptr;
    bool writeFailed_ = false;
    bool finished_ = false;
    AVCodecContext* videoCodec_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVPacket* heldVideo_ = nullptr;
    int64_t videoEndUs_ = -1;
    AVCodecContext* audioCodec_ = nullptr;
    AVStream* audioStream_ = nullptr;
    // Around everything the output and the held picture are touched by.
    Mutex writerLock_;
};

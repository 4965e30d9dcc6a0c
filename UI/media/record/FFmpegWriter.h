// Owns one FFmpeg output: the container guessed from the file name, one H.264 video
// stream and one AAC audio stream, packet timing, writes under one lock, and the trailer.
//
// The file is made new (NewFile): a name that is taken - by an earlier recording, or by
// a link another account planted in a shared save folder - is never opened, and the
// next free name is used instead; FFmpeg writes through the descriptor that creation
// gave. An MP4 is written in fragments (the track headers first, then a fragment every
// quarter second at the most), so a file whose program was killed still plays up to its
// last fragment. Packets go to the muxer as the encoders make them, not through
// libavformat's interleaving, which would hold pictures back for up to ten seconds
// while the sound lags or has not begun: a fragment holds each track's packets apart
// anyway.
//
// A file that stops taking writes - a write failed (a full disk, a stick pulled out), or
// the file is no longer where it was made (its folder removed or moved away) - stops the
// writer: nothing more goes to it, the failure listener hears of it once, and finishing
// cuts the file back to its last whole fragment, so that what was written plays.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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

    // Hears, once, from whichever thread found it, that the file stopped taking writes.
    // It runs under the writer's lock: it only takes note. Set before Open.
    void SetFailureListener(std::function<void()> listener) { failureListener_ = std::move(listener); }
    // Why the file stopped taking writes (an errno value; ENOENT when it is no longer
    // where it was made); 0 while it takes them. Any thread.
    int Error() const { return error_; }
    // Whether the file is still where it was made; one that is not stops the writer as a
    // failed write does. Any thread.
    bool CheckFile();
    // Bytes free for this account on the file's disk; -1 when unknown. Any thread.
    int64_t FreeBytes();
    // Bytes of whole fragments in the file, and how far they play (microseconds on the
    // packets' clock): what is kept, should the program die now. Any thread.
    int64_t SavedBytes() const { return savedBytes_; }
    int64_t SavedUs() const { return savedUs_; }

    // Longest span of an MP4 fragment: what a killed recording loses at most, besides
    // what its encoders still held.
    static constexpr int64_t kFragmentUs = 250000;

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
    // Hands one packet to the muxer; endUs is when it ends on the packets' clock.
    void Mux(AVPacket* packet, int64_t endUs);
    // The file stopped taking writes: the first error is kept and told.
    void Fail(int error);
    void CloseFile();
    void Release();

    AVFormatContext* output_ = nullptr;
    NewFile file_;
    AVIOContext* fileIo_ = nullptr;
    std::function<void()> failureListener_;
    std::atomic<int> error_{0};
    // Where the next write lands, and whether the packet being muxed wrote anything.
    int64_t fileOffset_ = 0;
    bool wrote_ = false;
    std::atomic<int64_t> savedBytes_{0};
    std::atomic<int64_t> savedUs_{0};
    // The latest end of the packets handed to the muxer.
    int64_t muxedEndUs_ = 0;
    bool loggedMuxError_ = false;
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

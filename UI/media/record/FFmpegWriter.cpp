#include "FFmpegWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "RecordLog.h"
#include "ThreadPriority.h"

namespace {

constexpr AVRational kMicroseconds{1, 1000000};
// Holds a whole fragment, a key picture's at 1080p included, so that each goes to the
// file in one write: a program killed between two writes of a fragment would leave it
// half written, and the file's end damaged. (A write is cut short by a kill only while
// the system copies it, not while the encoder thread waits for a core between writes.)
constexpr int kFileBufferBytes = 4 * 1024 * 1024;

// Finds the encoder, adds its stream to the output and allocates the encoder's context;
// null (with what failed logged) when any of them fails. kind names the stream in the log.
AVCodecContext* NewEncoderStream(AVFormatContext* output, AVCodecID id, const char* kind, AVStream** stream) {
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) {
        RecordLog("%s avcodec_find_encoder [%s] fail", kind, avcodec_get_name(id));
        return nullptr;
    }
    *stream = avformat_new_stream(output, nullptr);
    if (!*stream) {
        RecordLog("%s avformat_new_stream fail", kind);
        return nullptr;
    }
    (*stream)->id = static_cast<int>(output->nb_streams) - 1;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) {
        RecordLog("%s avcodec_alloc_context3 fail", kind);
        return nullptr;
    }
    context->codec_type = codec->type;
    context->codec_id = codec->id;
    return context;
}

// Opens the configured encoder and describes it on its stream; on failure frees the
// context (and nulls it).
bool OpenEncoderStream(AVCodecContext** context, AVStream* stream, const char* kind) {
    const int ret = avcodec_open2(*context, (*context)->codec, nullptr);
    if (ret < 0) {
        char text[128] = {0};
        av_strerror(ret, text, sizeof(text));
        RecordLog("cannot open %s codec: %s", kind, text);
        avcodec_free_context(context);
        return false;
    }
    if (avcodec_parameters_from_context(stream->codecpar, *context) < 0) {
        RecordLog("Could not copy the stream parameters");
        avcodec_free_context(context);
        return false;
    }
    return true;
}

// OpenEncoderStream on a thread of its own that runs niceSteps below this one: the
// threads the encoder starts as it opens inherit its priority and its name.
bool OpenLoweredEncoderStream(AVCodecContext** context, AVStream* stream, const char* kind, const char* threadName,
                              int niceSteps) {
    if (niceSteps <= 0) return OpenEncoderStream(context, stream, kind);
    bool ok = false;
    std::thread opener([&] {
        pthread_setname_np(pthread_self(), threadName);
        LowerCurrentThreadPriority(niceSteps);
        ok = OpenEncoderStream(context, stream, kind);
    });
    opener.join();
    return ok;
}

}  // namespace

FFmpegWriter::FFmpegWriter() { MutexInit(&writerLock_); }

FFmpegWriter::~FFmpegWriter() {
    FFmpegWriter::Close();
    MutexDestroy(&writerLock_);
}

bool FFmpegWriter::AddVideoStream(const RecordSettings& settings) {
    AVStream* stream = nullptr;
    AVCodecContext* context = NewEncoderStream(output_, AV_CODEC_ID_H264, "video", &stream);
    if (!context) return false;
    context->bit_rate = settings.videoBitrate;
    context->width = settings.width;
    context->height = settings.height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, settings.fps};
    context->gop_size = 2 * settings.fps;
    context->max_b_frames = 0;
    context->qmin = 10;
    context->qmax = 51;
    context->qcompress = 0.6f;
    stream->time_base = context->time_base;
    // The recording yields to the live stream on a busy machine: the codec's threads are
    // started at the recording's lower priority. Slices, not whole pictures, go to them
    // side by side, so each picture comes out at once, as with one thread.
    context->thread_count = std::max(1, settings.videoThreads);
    context->thread_type = FF_THREAD_SLICE;
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    if (settings.globalHeader && (output_->oformat->flags & AVFMT_GLOBALHEADER)) {
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (!OpenLoweredEncoderStream(&context, stream, "video", "qj-rec-video", settings.videoNiceSteps)) return false;
    videoCodec_ = context;
    videoStream_ = stream;
    return true;
}

bool FFmpegWriter::AddAudioStream(const RecordSettings& settings) {
    AVStream* stream = nullptr;
    AVCodecContext* context = NewEncoderStream(output_, AV_CODEC_ID_AAC, "audio", &stream);
    if (!context) return false;
    av_channel_layout_default(&context->ch_layout, settings.audioChannels);
    context->sample_rate = settings.audioSampleRate;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->time_base = AVRational{1, settings.audioSampleRate};
    context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    stream->time_base = context->time_base;
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (!OpenEncoderStream(&context, stream, "audio")) return false;
    audioCodec_ = context;
    audioStream_ = stream;
    return true;
}

bool FFmpegWriter::OpenFile(const std::string& path) {
    file_ = NewFile::CreatePath(path);
    if (!file_.IsOpen()) {
        RecordLog("Could not open %s: %s", path.c_str(), std::strerror(file_.Error()));
        return false;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kFileBufferBytes));
    if (buffer) fileIo_ = avio_alloc_context(buffer, kFileBufferBytes, 1, this, nullptr, WriteToFile, SeekInFile);
    if (!fileIo_) {
        av_free(buffer);
        RecordLog("Could not open %s: no memory", path.c_str());
        return false;
    }
    output_->pb = fileIo_;
    output_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Each fragment goes to the file as soon as it is made, not when a buffer fills.
    output_->flush_packets = 1;
    if (file_.Path() != path) RecordLog("%s was taken, recording to %s", path.c_str(), file_.Path().c_str());
    return true;
}

int FFmpegWriter::WriteToFile(void* self, uint8_t* data, int size) {
    auto* writer = static_cast<FFmpegWriter*>(self);
    // Nothing goes to a file that stopped taking writes: it is to end with its last
    // whole fragment.
    if (writer->error_ != 0) return AVERROR(writer->error_.load());
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(writer->file_.Fd(), data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            writer->Fail(n < 0 ? errno : ENOSPC);
            return AVERROR(writer->error_.load());
        }
        done += static_cast<int>(n);
        writer->fileOffset_ += n;
        writer->wrote_ = true;
    }
    return done;
}

int64_t FFmpegWriter::SeekInFile(void* self, int64_t offset, int whence) {
    auto* writer = static_cast<FFmpegWriter*>(self);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(writer->file_.Fd(), &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(writer->file_.Fd(), offset, whence & ~AVSEEK_FORCE);
    if (at < 0) return AVERROR(errno);
    writer->fileOffset_ = at;
    return at;
}

void FFmpegWriter::Fail(int error) {
    int none = 0;
    if (!error_.compare_exchange_strong(none, error != 0 ? error : EIO)) return;
    RecordLog("recording: the file takes no more writes: %s", std::strerror(error_));
    if (failureListener_) failureListener_();
}

bool FFmpegWriter::CheckFile() {
    if (error_ != 0) return false;
    // A folder removed or moved takes the file with it while writes to it go on: the
    // recording would end in a file nobody finds.
    if (file_.IsOpen() && !file_.StillAtPath()) {
        RecordLog("recording: %s is gone (its folder was removed or moved)", file_.Path().c_str());
        Fail(ENOENT);
    }
    return error_ == 0;
}

int64_t FFmpegWriter::FreeBytes() {
    struct statvfs disk {};
    if (!file_.IsOpen() || ::fstatvfs(file_.Fd(), &disk) != 0) return -1;
    return static_cast<int64_t>(disk.f_bavail) * static_cast<int64_t>(disk.f_frsize);
}

bool FFmpegWriter::Open(const RecordSettings& settings) {
    if (output_) return false;
    finished_ = false;
    error_ = 0;
    fileOffset_ = 0;
    muxedEndUs_ = 0;
    savedBytes_ = 0;
    savedUs_ = 0;
    if (avformat_alloc_output_context2(&output_, nullptr, nullptr, settings.path.c_str()) < 0 || !output_) {
        RecordLog("avformat_alloc_output_context2 fail");
        output_ = nullptr;
        return false;
    }
    bool ok = true;
    if (settings.hasVideo && (settings.width <= 0 || settings.height <= 0 || settings.fps <= 0)) ok = false;
    if (ok && settings.hasVideo) ok = AddVideoStream(settings) && videoCodec_ && videoStream_;
    if (ok && settings.hasAudio) ok = AddAudioStream(settings) && audioCodec_ && audioStream_;
    if (ok) {
        av_dump_format(output_, 0, settings.path.c_str(), 1);
        if (!(output_->oformat->flags & AVFMT_NOFILE)) ok = OpenFile(settings.path);
    }
    if (ok) {
        // Track headers first, then self-contained fragments: everything up to the last
        // whole fragment plays even when the trailer is never written. A fragment ends
        // at a key picture or after kFragmentUs, whichever comes first.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        av_dict_set_int(&options, "frag_duration", kFragmentUs, 0);
        if (avformat_write_header(output_, &options) < 0) {
            RecordLog("avformat_write_header fail, when opening output file: %s", settings.path.c_str());
            ok = false;
        }
        av_dict_free(&options);
        if (ok && output_->pb) {
            avio_flush(output_->pb);
            ok = error_ == 0;
            savedBytes_ = fileOffset_;
        }
    }
    if (!ok) {
        Release();
        file_.Discard();
        file_ = NewFile();
    }
    return ok;
}

bool FFmpegWriter::WriteVideoPacket(AVPacket* packet) {
    MutexGuard guard(&writerLock_);
    if (finished_ || error_ != 0 || !videoStream_) return true;
    packet->dts = packet->pts;
    if (heldVideo_) WriteHeldVideo(packet->pts - heldVideo_->pts);
    heldVideo_ = av_packet_clone(packet);
    return true;
}

void FFmpegWriter::WriteHeldVideo(int64_t duration) {
    const int64_t endUs = heldVideo_->pts + duration;
    heldVideo_->duration = duration;
    av_packet_rescale_ts(heldVideo_, kMicroseconds, videoStream_->time_base);
    heldVideo_->stream_index = videoStream_->index;
    Mux(heldVideo_, endUs);
    av_packet_free(&heldVideo_);
}

bool FFmpegWriter::WriteAudioPacket(AVPacket* packet) {
    MutexGuard guard(&writerLock_);
    if (finished_ || error_ != 0 || !audioStream_) return true;
    packet->dts = packet->pts;
    const AVRational samples{1, audioCodec_->sample_rate};
    const int64_t endUs = av_rescale_q(packet->pts + packet->duration, samples, kMicroseconds);
    av_packet_rescale_ts(packet, samples, audioStream_->time_base);
    packet->stream_index = audioStream_->index;
    Mux(packet, endUs);
    return true;
}

void FFmpegWriter::Mux(AVPacket* packet, int64_t endUs) {
    const int64_t endBefore = muxedEndUs_;
    wrote_ = false;
    const int ret = av_write_frame(output_, packet);
    if (error_ != 0) return;
    if (ret < 0) {
        if (!loggedMuxError_) {
            char text[128] = {0};
            av_strerror(ret, text, sizeof(text));
            RecordLog("recording: a packet was refused: %s", text);
        }
        loggedMuxError_ = true;
        return;
    }
    // A fragment goes out whole, with every packet before the one that begins the next.
    if (wrote_) {
        savedBytes_ = fileOffset_;
        savedUs_ = endBefore;
    }
    muxedEndUs_ = std::max(muxedEndUs_, endUs);
}

void FFmpegWriter::Finish() {
    MutexGuard guard(&writerLock_);
    if (finished_ || !output_) return;
    finished_ = true;
    if (error_ == 0) {
        if (videoCodec_ && heldVideo_) {
            const int64_t framePeriod = 1000000LL * videoCodec_->time_base.num / videoCodec_->time_base.den;
            WriteHeldVideo(std::max(framePeriod, videoEndUs_ - heldVideo_->pts));
        }
        av_write_trailer(output_);
    }
    av_packet_free(&heldVideo_);
    CloseFile();
}

void FFmpegWriter::Close() {
    Finish();
    MutexGuard guard(&writerLock_);
    av_packet_free(&heldVideo_);
    Release();
}

void FFmpegWriter::CloseFile() {
    if (fileIo_) {
        avio_flush(fileIo_);
        av_freep(&fileIo_->buffer);
        avio_context_free(&fileIo_);
    }
    if (output_) output_->pb = nullptr;
    // What a failed write left of a fragment would make the file's end undecodable.
    if (error_ != 0 && file_.IsOpen() && fileOffset_ != savedBytes_ && ::ftruncate(file_.Fd(), savedBytes_) != 0)
        RecordLog("recording: cutting the file back to its last whole fragment failed: %s", std::strerror(errno));
    if (!file_.Close()) {
        RecordLog("recording: closing the file failed: %s", std::strerror(file_.Error()));
        Fail(file_.Error());
    }
}

void FFmpegWriter::Release() {
    avcodec_free_context(&videoCodec_);
    avcodec_free_context(&audioCodec_);
    videoStream_ = nullptr;
    audioStream_ = nullptr;
    CloseFile();
    if (output_) {
        avformat_free_context(output_);
        output_ = nullptr;
    }
}

#include "RTCStream.h"

#include <json/json.h>
#include <pthread.h>
#include <libyuv/convert.h>
#include <libyuv/scale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "AudioEncoder.h"
#include "AudioMixer.h"
#include "DesktopCaptureFactory.h"
#include "FreeMemory.h"
#include "H264Encoder.h"
#include "QJRtcApi.h"
#include "ScreenEnumeration.h"
#include "TimeUtil.h"
#include "WASAPIAudioSource.h"
#include "corelink.h"

namespace {

constexpr int kVideoFps = 20;
constexpr int64_t kVideoDurationUs = 50000;
constexpr int kAudioBitRate = 64000;
// A still picture sent again refines at the rate control's quantiser this many times;
// after that its detail has come through, and the rate control would go on spending a
// changed picture's share of the bit rate on ever finer detail of one that is not. Later
// repeats only keep the stream alive: all skipped blocks, a few dozen bytes.
constexpr int kRefiningRepeats = 2;

int RoundUp4096(int size) { return (size + 4095) & ~4095; }

constexpr int kLowMaxWidth = RTCStream::kLowMaxWidth;
constexpr int kLowMaxHeight = RTCStream::kLowMaxHeight;
constexpr H264Encoder::Shape kLowShape = RTCStream::kLowShape;
constexpr int kLowMinKbps = 64;
constexpr H264Encoder::Shape kLowStillShape = RTCStream::kLowStillShape;
constexpr int kLowStillFps = RTCStream::kLowStillFps;
constexpr int64_t kLowRefineGapNs = RTCStream::kLowRefineGapNs;
constexpr int64_t kLowRefineNs = RTCStream::kLowRefineNs;

// Slices encoded side by side where the cores are there: on a machine busy with other
// programs each thread gets its share of a core, and one thread's share does not hold
// 20 pictures a second at 1080p; on an idle one a picture is out sooner.
int EncoderThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::min(4u, std::max(1u, cores / 2)));
}

// The library keeps one status listener for the whole process and may report after a
// stream is gone: reports reach only streams that are still alive, and a stream's
// destruction waits for a report it is handling.
struct LiveStreams {
    Mutex lock;
    std::set<RTCStream*> streams;
    LiveStreams() { MutexInit(&lock); }
};

LiveStreams& Live() {
    static LiveStreams* live = new LiveStreams();
    return *live;
}

bg::Codec* BridgeCodec() { return CD ? CD->codec : nullptr; }

}  // namespace

RTCStream::RTCStream(int bitrateKbps, bool audioEnabled, RtcStreamCallback* callback)
    : bitrateKbps_(bitrateKbps), audioEnabled_(audioEnabled), callback_(callback) {
    MutexInit(&lock_);
    CondInit(&answerReady_);
    {
        MutexGuard guard(&Live().lock);
        Live().streams.insert(this);
    }
    ThreadCreate(&encodeThread_, EncodeThreadEntry, this);
    ThreadCreate(&sessionThread_, SessionThreadEntry, this);
}

RTCStream::~RTCStream() {
    {
        MutexGuard guard(&Live().lock);
        Live().streams.erase(this);
    }
    MutexLock(&lock_);
    stopping_ = true;
    CondBroadcast(&answerReady_);
    MutexUnlock(&lock_);
    ThreadJoin(&sessionThread_);

    // Producers first: a stream whose session ended early still has a capture thread and
    // a mixer thread running into the encoders below.
    capturer_.reset();
    mixer_.reset();
    loopbackSource_.reset();
    micSource_.reset();
    handOff_.Stop();
    ThreadJoin(&encodeThread_);
    handOff_.Release(newest_);
    newest_ = nullptr;
    audioEncoder_.reset();
    av_frame_free(&audioFrame_);
    std::free(encodedBuffer_);
    encodedBuffer_ = nullptr;
    if (videoEncoder_) videoEncoder_->Close();
    videoEncoder_.reset();
    CondDestroy(&answerReady_);
    MutexDestroy(&lock_);
}

int RTCStream::PeerId() {
    MutexGuard guard(&lock_);
    return peerId_;
}

void RTCStream::SessionThreadEntry(void* self) { static_cast<RTCStream*>(self)->SessionThread(); }

void RTCStream::SessionThread() {
    QJRtcRegistStatusListener(&RTCStream::OnRtcStatus, this);
    int id = QJRtcInit2(&RTCStream::SwapSdp, audioEnabled_ ? 1 : 0, 1, this);
    if (id < 0) return;

    MutexLock(&lock_);
    peerId_ = id;
    pushPeerId_ = id;
    // A picture that came before the id waits in the encode thread.
    handOff_.Wake();
    while (!stopping_) CondWait(&answerReady_, &lock_);
    MutexUnlock(&lock_);

    capturer_.reset();
    mixer_.reset();
    micSource_.reset();
    // The encode thread writes under the lock, as the capture thread once did: it ends
    // before the connection is released.
    handOff_.Stop();
    ThreadJoin(&encodeThread_);

    MutexLock(&lock_);
    pushPeerId_ = 0;
    QJRtcUninit(peerId_);
    peerId_ = 0;
    MutexUnlock(&lock_);
}

int RTCStream::SwapSdp(char* offer, char** answer, void* user) {
    auto* self = static_cast<RTCStream*>(user);
    bg::Codec* codec = BridgeCodec();
    if (!offer || !codec) return -1;
    std::string decoded = codec->Base64Decode(std::string(offer));
    if (decoded.empty()) return -1;

    Json::CharReaderBuilder reader;
    Json::Value root;
    std::string errors;
    std::istringstream input(decoded);
    if (!Json::parseFromStream(reader, input, &root, &errors) || !root.isObject()) return -1;
    const Json::Value& sdpValue = root["sdp"];
    if (!sdpValue.isString() || sdpValue.asString().empty()) return -1;

    if (self->callback_) self->callback_->OnOffer(sdpValue.asString());

    MutexGuard guard(&self->lock_);
    while (!self->stopping_ && self->answerSdp_.empty()) CondWait(&self->answerReady_, &self->lock_);
    if (self->stopping_) return -1;

    Json::Value reply(Json::objectValue);
    reply["type"] = "answer";
    reply["sdp"] = self->answerSdp_;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::string text = Json::writeString(writer, reply) + "\n";
    self->answerEnvelope_ = codec->Base64Encode(text);
    *answer = const_cast<char*>(self->answerEnvelope_.c_str());
    return 0;
}

void RTCStream::SetRemoteAnswer(const std::string& sdp) {
    MutexGuard guard(&lock_);
    answerSdp_ = sdp;
    CondBroadcast(&answerReady_);
}

void RTCStream::OnRtcStatus(int peer, int code, char* msg, void* user) {
    MutexGuard guard(&Live().lock);
    auto* self = static_cast<RTCStream*>(user);
    if (Live().streams.count(self) == 0) return;
    self->HandleStatus(peer, code);
}

void RTCStream::HandleStatus(int peer, int code) {
    if (code == QJRTC_PUSH_CONNECTED) {
        if (!connected_ && callback_) callback_->OnConnected();
        connected_ = true;
    } else if (code == QJRTC_PUSH_DISCONNECTED || code == QJRTC_PUSH_CLOSED) {
        if (connected_ && callback_) callback_->OnDisconnected();
        connected_ = false;
    } else if (code == QJRTC_PUSH_KEY_FRAME_REQUEST || code == QJRTC_PUSH_LOW_KEY_FRAME_REQUEST) {
        // A viewer joined (or lost pictures) behind the relay: answer with a key frame now
        // instead of at the end of the group. Not a change of the connection's state.
        if (peer > 0 && peer == pushPeerId_.load()) {
            (code == QJRTC_PUSH_KEY_FRAME_REQUEST ? keyFrameRequested_ : lowKeyFrameRequested_) = true;
            handOff_.Wake();
        }
    }
}

void RTCStream::SetLowLayerRate(int kbps) {
    kbps = kbps <= 0 ? 0 : std::min(std::max(kbps, kLowMinKbps), bitrateKbps_);
    if (lowLayerKbps_.exchange(kbps) == 0 && kbps > 0) {
        // The first picture of a new low stream is a key frame, now rather than at the
        // screen's next change.
        lowKeyFrameRequested_ = true;
        handOff_.Wake();
    }
}

void RTCStream::SetAudioSource(int source) {
    if (!audioEnabled_) return;
    mixer_.reset();
    mixer_ = std::make_unique<AudioMixer>(this);
    if (source == 1 || source == 3) micSource_ = std::make_unique<WASAPIAudioSource>("default", true);
    if (source == 2 || source == 3) loopbackSource_ = std::make_unique<WASAPIAudioSource>("default", false);
    if (micSource_) mixer_->AddSource(micSource_.get());
    if (loopbackSource_) mixer_->AddSource(loopbackSource_.get());
}

void RTCStream::SetVideoSource(const ShareSource& source) {
    const bool change = capturer_ != nullptr;
    if (change) {
        // The new size's encoder opens on the encode thread while the last capture stops
        // and the new one makes its first picture, not after that picture came. A
        // window's size is known only from its pictures.
        qjdc::DesktopRect rect{source.x, source.y, source.x + source.width, source.y + source.height};
        std::wstring key;
        if (!source.isWindow && rect.empty() && qjdc::GetScreenDeviceKey(source.id, &key))
            rect = qjdc::GetScreenRect(source.id, key);
        const int w = (rect.right - rect.left) & ~7;
        const int h = (rect.bottom - rect.top) & ~1;
        if (!source.isWindow && w > 0 && h > 0) {
            encoderAhead_ = (static_cast<int64_t>(w) << 32) | h;
            handOff_.Wake();
        }
    }
    // The previous capturer's thread is joined before the next one starts, so only one
    // capture thread ever delivers: every picture captured from here on is the new
    // source's.
    const int64_t stopping = NowNs();
    capturer_.reset();
    if (change) {
        switchPictureNs_ = 0;
        switchPublishedNs_ = 0;
        switchChosenNs_ = source.chosenNs;
        switchStartedNs_ = NowNs();
        switchOldStopNs_ = switchStartedNs_.load() - stopping;
    }
    capturer_ = source.isWindow ? qjdc::CreateWindowCapturer(0) : qjdc::CreateDesktopCapturer(0);
    if (!capturer_) return;
    capturer_->SetCallback(this);
    qjdc::CaptureParams params;
    params.source = source.id;
    params.format = 1;
    params.fps = kVideoFps;
    params.left = source.x;
    params.top = source.y;
    params.right = source.x + source.width;
    params.bottom = source.y + source.height;
    params.captureCursor = source.captureCursor;
    // The push goes on without pictures when capture cannot start; the log says why
    // nothing reaches the viewers.
    const int started = capturer_->Start(params);
    switchCaptureReadyNs_ = NowNs();
    if (started != qjdc::DesktopCapturer::kStarted)
        std::fprintf(stderr, "[RTCStream] screen capture did not start (%d) for %s %d\n", started,
                     source.isWindow ? "window" : "display", static_cast<int>(source.id));
}

void RTCStream::OnFrame(const qjdc::CaptureFrame& frame) {
    if (!connected_ || !frame.planes[0]) return;
    const int w = frame.width & ~7;
    const int h = frame.height & ~1;
    if (w <= 0 || h <= 0) return;
    const int64_t now = NowNs();
    if (switchStartedNs_.load() != 0 && switchPictureNs_.load() == 0) {
        // The new source's first picture goes out even when it looks like the last one
        // of the old source.
        switchPictureNs_ = now;
        changes_.Reset();
    }
    if (!changes_.Changed(frame.planes[0], frame.strides[0], w, h)) {
        // Nothing new: the owner sees the current picture again now and then, or when
        // it asked; the encode thread keeps the stream alive by itself.
        if (newest_ && (pictureRequested_.exchange(false) || now - ownerDeliveredNs_ >= kStillRefreshNs)) {
            ownerDeliveredNs_ = now;
            DeliverToOwner(*newest_);
        }
        return;
    }
    PictureHandOff::Picture* picture = handOff_.Acquire(w, h);
    if (!picture) {
        // Not converted: the next grab must not count as unchanged against this one.
        changes_.Reset();
        return;
    }
    libyuv::ARGBToI420(frame.planes[0], frame.strides[0], picture->y, w, picture->u, w / 2, picture->v, w / 2, w, h);
    picture->capturedNs = now;
    if (switchStartedNs_.load() != 0 && switchPublishedNs_.load() == 0) switchPublishedNs_ = NowNs();
    handOff_.Publish(picture);
    handOff_.Release(newest_);
    newest_ = picture;  // the holding from Acquire
    pictureRequested_ = false;
    ownerDeliveredNs_ = now;
    DeliverToOwner(*picture);
}

void RTCStream::DeliverToOwner(const PictureHandOff::Picture& picture) {
    if (!callback_) return;
    I420Frame out;
    out.y = picture.y;
    out.u = picture.u;
    out.v = picture.v;
    out.strideY = picture.width;
    out.strideU = picture.width / 2;
    out.strideV = picture.width / 2;
    out.width = picture.width;
    out.height = picture.height;
    callback_->OnVideoFrame(out);
}

void RTCStream::EncodeThreadEntry(void* self) { static_cast<RTCStream*>(self)->EncodeThread(); }

void RTCStream::EncodeThread() {
    pthread_setname_np(pthread_self(), "qj-encode");
    PictureHandOff::Picture* last = nullptr;  // held: the newest picture this thread has
    bool lastWritten = false;
    int64_t lastWrittenNs = 0;
    int repeats = 0;  // how often `last` was written again since it came or was last a key frame
    for (;;) {
        // An unwritten picture waits for the push id (a wake), a written one goes out
        // again once the screen has been still for a while.
        int64_t deadline = last && lastWritten ? lastWrittenNs + kStillRefreshNs : -1;
        const int64_t lowDue = last ? LowDueNs() : -1;
        if (lowDue >= 0 && (deadline < 0 || lowDue < deadline)) deadline = lowDue;
        PictureHandOff::Picture* next = handOff_.WaitForPicture(deadline);
        if (handOff_.Stopped()) {
            handOff_.Release(next);
            break;
        }
        if (const int64_t ahead = encoderAhead_.exchange(0))
            OpenEncoderAhead(static_cast<int>(ahead >> 32), static_cast<int>(ahead & 0xffffffff));
        const bool keyFrame = keyFrameRequested_.exchange(false);
        const bool lowKeyFrame = lowKeyFrameRequested_.exchange(false);
        if (next) {
            handOff_.Release(last);
            last = next;
            lastWritten = false;
            repeats = 0;
        }
        if (!last) {
            // Nothing to answer a key-frame request with yet: the first picture opens with one.
            if (lowKeyFrame) lowKeyFrameRequested_ = true;
            continue;
        }
        const int64_t now = NowNs();
        if (next || keyFrame || !lastWritten || now - lastWrittenNs >= kStillRefreshNs) {
            const bool repeat = lastWritten;
            const bool keepAlive = repeat && !keyFrame && repeats >= kRefiningRepeats;
            if (EncodeAndWrite(*last, keyFrame, keepAlive)) {
                // A key frame (asked for, or the encoder's group ending) starts the
                // picture afresh at the rate control's quantiser: the refining repeats
                // follow it again, as they follow a new picture.
                repeats = videoEncoder_->LastWasKeyFrame() ? 0 : repeats + (repeat ? 1 : 0);
                lastWritten = true;
                lastWrittenNs = now;
                const int64_t switched = switchStartedNs_.load();
                if (switched != 0 && last->capturedNs >= switched && switchStartedNs_.exchange(0) == switched) {
                    // A change of source is told with each step's time since SetVideoSource:
                    // the log shows where a slow switch spends it.
                    const auto ms = [switched](int64_t at) { return (at - switched) / 1000000.0; };
                    std::fprintf(stderr,
                                 "[RTCStream] source changed to %dx%d: capture started after %.0f ms, first picture "
                                 "%.0f ms (handed over %.0f ms), the one written %.0f ms, its encoding began %.0f ms, "
                                 "written %.0f ms (%s of %d bytes encoded in %.0f ms, written in %.0f ms; the "
                                 "last encoder opened in %.0f ms)\n",
                                 last->width, last->height, ms(switchCaptureReadyNs_.load()), ms(switchPictureNs_.load()),
                                 ms(switchPublishedNs_.load()), ms(last->capturedNs), ms(encodeBeganNs_),
                                 ms(lastWrittenNs_), videoEncoder_->LastWasKeyFrame() ? "key frame" : "predicted",
                                 lastEncodedBytes_, lastEncodeNs_ / 1000000.0, lastWriteNs_ / 1000000.0,
                                 encoderOpenNs_ / 1000000.0);
                    if (const int64_t chosen = switchChosenNs_.load())
                        std::fprintf(stderr,
                                     "[switch] the push stream began the change %.0f ms after 共享 (the last source's "
                                     "capture stopped in %.0f ms), its first picture was written %.0f ms after\n",
                                     (switched - chosen) / 1000000.0 - switchOldStopNs_.load() / 1000000.0,
                                     switchOldStopNs_.load() / 1000000.0, (lastWrittenNs_ - chosen) / 1000000.0);
                    if (callback_) callback_->OnSourceStreaming();
                }
                if (retiredEncoder_) {
                    const int64_t closing = NowNs();
                    retiredEncoder_.reset();
                    std::fprintf(stderr, "[RTCStream] the last size's encoder closed in %.0f ms\n",
                                 (NowNs() - closing) / 1000000.0);
                }
            } else if (keyFrame) {
                keyFrameRequested_ = true;  // for the first picture that can be written
            }
        }
        // The low-rate encoding keeps a pace of its own (a still screen's whole picture
        // refined, its key frame asked for alone).
        if (!ServeLow(*last, next != nullptr, lowKeyFrame, now) && lowKeyFrame) lowKeyFrameRequested_ = true;
    }
    handOff_.Release(last);
}

bool RTCStream::EncodeAndWrite(const PictureHandOff::Picture& picture, bool keyFrame, bool keepAlive) {
    const int w = picture.width;
    const int h = picture.height;
    // Before the push connection has its id (the library may report it connected a
    // little before the opening call returns) a picture could not be written: none is
    // encoded, so the first one written is the encoder's opening key frame.
    if (pushPeerId_.load() <= 0) return false;
    encodeBeganNs_ = NowNs();
    const int size = w * h + 2 * ((w / 2) * (h / 2));
    if (!videoEncoder_ || w != encoderWidth_ || h != encoderHeight_) {
        encoderWidth_ = w;
        encoderHeight_ = h;
        // The old encoder is closed once the new one's first picture is out (EncodeThread):
        // closing joins its threads, which on a busy machine takes as long as a picture.
        retiredEncoder_ = std::move(videoEncoder_);
        if (nextEncoder_ && nextWidth_ == w && nextHeight_ == h) {
            // Opened ahead: its first picture is the key frame it opens with.
            videoEncoder_ = std::move(nextEncoder_);
            videoEncoderOpen_ = nextEncoderOpen_;
            encoderOpenNs_ = nextEncoderOpenNs_;
        } else {
            nextEncoder_.reset();
            videoEncoder_ = std::make_unique<H264Encoder>();
            const int64_t opening = NowNs();
            videoEncoderOpen_ =
                videoEncoder_->Open(w, h, bitrateKbps_, kVideoFps, EncoderThreads(), H264Encoder::kScreenShape);
            encoderOpenNs_ = NowNs() - opening;
        }
        if (!videoEncoderOpen_) std::fprintf(stderr, "[RTCStream] H.264 encoder did not open for %dx%d\n", w, h);
        if (encodedCapacity_ == 0 || encodedCapacity_ < size) {
            std::free(encodedBuffer_);
            encodedCapacity_ = RoundUp4096(size);
            encodedBuffer_ = static_cast<uint8_t*>(std::malloc(encodedCapacity_));
            if (!encodedBuffer_) encodedCapacity_ = 0;
        }
    }
    // An encoder that failed to open is never used; pictures of this size are skipped.
    if (!videoEncoderOpen_ || !encodedBuffer_) return false;
    if (keyFrame) videoEncoder_->RequestKeyFrame();
    const int64_t encoding = NowNs();
    int n = videoEncoder_->Encode(picture.y, w, picture.u, w / 2, picture.v, w / 2, encodedBuffer_, encodedCapacity_,
                                  keepAlive);
    if (n < 0) {
        // The access unit is larger than the buffer: grow it and fetch the unit whole.
        const int needed = -n;
        auto* bigger = static_cast<uint8_t*>(std::malloc(RoundUp4096(needed)));
        if (bigger) {
            std::free(encodedBuffer_);
            encodedBuffer_ = bigger;
            encodedCapacity_ = RoundUp4096(needed);
            n = videoEncoder_->CopyLastOutput(encodedBuffer_, encodedCapacity_);
        } else {
            n = 0;
        }
    }
    const int64_t encoded = NowNs();
    lastEncodeNs_ = encoded - encoding;
    lastEncodedBytes_ = n;
    if (n > 0) {
        MutexGuard guard(&lock_);
        // A picture the library refused is missing at the far end, and every picture
        // after it refers to it: the next one starts afresh.
        if (peerId_ >= 0 && QJWriteVideo(peerId_, encodedBuffer_, n, kVideoDurationUs) != 0)
            videoEncoder_->RequestKeyFrame();
    }
    lastWrittenNs_ = NowNs();
    lastWriteNs_ = lastWrittenNs_ - encoded;
    return true;
}

void RTCStream::OpenEncoderAhead(int width, int height) {
    if (videoEncoder_ && width == encoderWidth_ && height == encoderHeight_) {
        nextEncoder_.reset();  // the same size goes on with the encoder it has
        return;
    }
    if (nextEncoder_ && width == nextWidth_ && height == nextHeight_) return;
    nextEncoder_ = std::make_unique<H264Encoder>();
    nextWidth_ = width;
    nextHeight_ = height;
    const int64_t opening = NowNs();
    nextEncoderOpen_ =
        nextEncoder_->Open(width, height, bitrateKbps_, kVideoFps, EncoderThreads(), H264Encoder::kScreenShape);
    nextEncoderOpenNs_ = NowNs() - opening;
}

int64_t RTCStream::LowDueNs() const {
    if (!lowActive_ || pushPeerId_.load() <= 0) return -1;
    if (lowPending_) return 0;
    int64_t due = lowWrittenNs_ + kStillRefreshNs;
    if (lowIsWhole_ && lowWrittenNs_ < lowRefineUntilNs_) due = std::min(due, lowWrittenNs_ + kLowRefineGapNs);
    const int64_t still = lowIsWhole_ ? -1 : lowSize_.StillAtNs();
    if (still >= 0) due = std::min(due, still);
    return due;
}

bool RTCStream::ServeLow(const PictureHandOff::Picture& picture, bool isNew, bool keyFrame, int64_t nowNs) {
    // Changes are followed whether a low-rate encoding runs or not: one asked for while
    // the screen is still starts with the whole picture.
    if (isNew) {
        lowSize_.OnChange(picture.capturedNs);
        lowPending_ = true;
    }
    const int kbps = lowLayerKbps_.load();
    if (kbps <= 0) {
        lowActive_ = false;
        if (lowSmall_.encoder || lowWhole_.encoder) {
            lowSmall_ = LowEncoder();
            lowWhole_ = LowEncoder();
            std::vector<uint8_t>().swap(lowPicture_);
            std::vector<uint8_t>().swap(lowEncoded_);
            // The encoders' pictures were megabytes in this thread's own heap, which keeps
            // what was freed until asked: the host would stay that much bigger for good.
            FreeMemory::ReturnToSystem();
        }
        return true;
    }
    if (!lowActive_) {
        lowActive_ = true;
        lowSize_.Reset();
        lowPending_ = true;
    }
    if (pushPeerId_.load() <= 0) return false;
    const bool whole = lowSize_.Whole(nowNs);
    const bool resized = whole != lowIsWhole_;
    bool keepAlive = false;
    if (!lowPending_ && !keyFrame && !resized) {
        const int64_t since = nowNs - lowWrittenNs_;
        if (whole && lowWrittenNs_ < lowRefineUntilNs_) {
            if (since < kLowRefineGapNs) return true;
        } else if (since < kStillRefreshNs) {
            return true;
        } else {
            // Kept alive: the whole picture once refined, the smaller after its refining repeats.
            keepAlive = whole || lowRepeats_ >= kRefiningRepeats;
        }
    }
    const bool fresh = lowPending_ || resized;
    if (!EncodeAndWriteLow(picture, whole, kbps, keyFrame || resized, keepAlive)) return false;
    const LowEncoder& used = whole ? lowWhole_ : lowSmall_;
    const bool wasKeyFrame = used.encoder && used.encoder->LastWasKeyFrame();
    if (fresh || wasKeyFrame) {
        // A new picture, or one coded afresh: its refining starts over.
        lowRepeats_ = 0;
        if (whole) lowRefineUntilNs_ = nowNs + kLowRefineNs;
    } else if (!whole || lowWrittenNs_ >= lowRefineUntilNs_) {
        ++lowRepeats_;
    }
    lowPending_ = false;
    lowIsWhole_ = whole;
    lowWrittenNs_ = nowNs;
    return true;
}

bool RTCStream::EncodeAndWriteLow(const PictureHandOff::Picture& picture, bool whole, int kbps, bool keyFrame,
                                  bool keepAlive) {
    const int w = picture.width;
    const int h = picture.height;
    // The smaller picture within the largest low size, the shape kept, even sides.
    int lw = w, lh = h;
    if (!whole) {
        const double scale = std::min(1.0, std::min(double(kLowMaxWidth) / w, double(kLowMaxHeight) / h));
        lw = std::max(16, static_cast<int>(w * scale) & ~3);
        lh = std::max(16, static_cast<int>(h * scale) & ~3);
    }
    LowEncoder& low = whole ? lowWhole_ : lowSmall_;
    if (!low.encoder || lw != low.width || lh != low.height) {
        low.encoder = std::make_unique<H264Encoder>();
        low.width = lw;
        low.height = lh;
        low.kbps = kbps;
        const bool opened = whole ? low.encoder->Open(lw, lh, kbps, kLowStillFps, EncoderThreads(), kLowStillShape)
                                  : low.encoder->Open(lw, lh, kbps, kVideoFps, 1, kLowShape);
        if (!opened) {
            std::fprintf(stderr, "[RTCStream] the low-rate H.264 encoder did not open for %dx%d\n", lw, lh);
            low = LowEncoder();
            return true;  // nothing will come of asking again for this size
        }
        if (!whole) lowPicture_.resize(static_cast<size_t>(lw) * lh * 3 / 2);
        keyFrame = true;
    } else if (kbps != low.kbps && low.encoder->SetBitrate(kbps)) {
        low.kbps = kbps;
    }
    const uint8_t* y = picture.y;
    const uint8_t* u = picture.u;
    const uint8_t* v = picture.v;
    if (!whole) {
        uint8_t* sy = lowPicture_.data();
        uint8_t* su = sy + static_cast<size_t>(lw) * lh;
        uint8_t* sv = su + static_cast<size_t>(lw / 2) * (lh / 2);
        libyuv::I420Scale(picture.y, w, picture.u, w / 2, picture.v, w / 2, w, h, sy, lw, su, lw / 2, sv, lw / 2, lw,
                          lh, libyuv::kFilterBilinear);
        y = sy;
        u = su;
        v = sv;
    }
    if (lowEncoded_.size() < static_cast<size_t>(RoundUp4096(lw * lh)))
        lowEncoded_.resize(static_cast<size_t>(RoundUp4096(lw * lh)));
    // Another size's encoder wrote last: the viewer needs this one's parameter sets.
    if (keyFrame) low.encoder->RequestKeyFrame();
    int n = low.encoder->Encode(y, lw, u, lw / 2, v, lw / 2, lowEncoded_.data(), static_cast<int>(lowEncoded_.size()),
                                keepAlive && !keyFrame);
    if (n < 0) {
        lowEncoded_.resize(static_cast<size_t>(RoundUp4096(-n)));
        n = low.encoder->CopyLastOutput(lowEncoded_.data(), static_cast<int>(lowEncoded_.size()));
    }
    if (n > 0) {
        MutexGuard guard(&lock_);
        if (peerId_ >= 0 && QJWriteVideoLow(peerId_, lowEncoded_.data(), n, kVideoDurationUs) != 0)
            low.encoder->RequestKeyFrame();
    }
    return true;
}

void RTCStream::OnAudio(const AudioBlock& block) {
    if (!connected_ || !block.planes || block.frames <= 0) return;
    if (!audioEncoder_) {
        audioEncoder_ = std::make_unique<AudioEncoder>();
        audioEncoder_->Open(kAudioBitRate);
    }
    if (!audioFrame_ || audioFrame_->nb_samples != block.frames) {
        av_frame_free(&audioFrame_);
        audioFrame_ = av_frame_alloc();
        if (!audioFrame_) return;
        audioFrame_->format = AV_SAMPLE_FMT_FLTP;
        audioFrame_->sample_rate = 48000;
        av_channel_layout_default(&audioFrame_->ch_layout, 2);
        audioFrame_->nb_samples = block.frames;
        if (av_frame_get_buffer(audioFrame_, 1) < 0) {
            av_frame_free(&audioFrame_);
            return;
        }
    }
    std::memcpy(audioFrame_->data[0], block.planes[0], sizeof(float) * block.frames);
    std::memcpy(audioFrame_->data[1], block.planes[1], sizeof(float) * block.frames);
    std::vector<AVPacket*> packets = audioEncoder_->Encode(audioFrame_);
    {
        MutexGuard guard(&lock_);
        for (AVPacket* packet : packets) {
            if (peerId_ >= 0) QJWriteAudio(peerId_, packet->data, packet->size, packet->duration);
            av_packet_free(&packet);
        }
    }
    if (callback_) callback_->OnAudio(block.planes, block.frames);
}

#include "RTCStream.h"

#include <json/json.h>
#include <libyuv/convert.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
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
#include "H264Encoder.h"
#include "QJRtcApi.h"
#include "WASAPIAudioSource.h"
#include "corelink.h"

namespace {

constexpr int kVideoFps = 20;
constexpr int64_t kVideoDurationUs = 50000;
constexpr int kAudioBitRate = 64000;

int RoundUp4096(int size) { return (size + 4095) & ~4095; }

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
    audioEncoder_.reset();
    av_frame_free(&audioFrame_);
    std::free(encodedBuffer_);
    encodedBuffer_ = nullptr;
    if (videoEncoder_) videoEncoder_->Close();
    videoEncoder_.reset();
    std::free(i420Buffer_);
    i420Buffer_ = nullptr;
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
    while (!stopping_) CondWait(&answerReady_, &lock_);
    MutexUnlock(&lock_);

    capturer_.reset();
    mixer_.reset();
    micSource_.reset();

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
    } else if (code == QJRTC_PUSH_KEY_FRAME_REQUEST) {
        // A viewer joined (or lost pictures) behind the relay: answer with a key frame now
        // instead of at the end of the group. Not a change of the connection's state.
        if (peer > 0 && peer == pushPeerId_.load()) keyFrameRequested_ = true;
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
    std::unique_ptr<qjdc::DesktopCapturer> next =
        source.isWindow ? qjdc::CreateWindowCapturer(0) : qjdc::CreateDesktopCapturer(0);
    // The previous capturer's thread is joined before the next one starts, so only one
    // capture thread ever delivers.
    capturer_ = std::move(next);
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
    capturer_->Start(params);
}

void RTCStream::OnFrame(const qjdc::CaptureFrame& frame) {
    if (!connected_ || !frame.planes[0]) return;
    const int w = frame.width & ~7;
    const int h = frame.height & ~1;
    if (w <= 0 || h <= 0) return;
    const int size = w * h + 2 * ((w / 2) * (h / 2));
    if (!i420Buffer_ || i420Capacity_ < size) {
        std::free(i420Buffer_);
        i420Capacity_ = RoundUp4096(size);
        i420Buffer_ = static_cast<uint8_t*>(std::malloc(i420Capacity_));
        if (!i420Buffer_) {
            i420Capacity_ = 0;
            return;
        }
    }
    uint8_t* y = i420Buffer_;
    uint8_t* u = y + w * h;
    uint8_t* v = u + (w / 2) * (h / 2);
    libyuv::ARGBToI420(frame.planes[0], frame.strides[0], y, w, u, w / 2, v, w / 2, w, h);

    if (!videoEncoder_ || w != encoderWidth_ || h != encoderHeight_) {
        encoderWidth_ = w;
        encoderHeight_ = h;
        if (videoEncoder_) videoEncoder_->Close();
        videoEncoder_ = std::make_unique<H264Encoder>();
        videoEncoderOpen_ = videoEncoder_->Open(w, h, bitrateKbps_, kVideoFps);
        if (!videoEncoderOpen_) std::fprintf(stderr, "[RTCStream] H.264 encoder did not open for %dx%d\n", w, h);
        if (encodedCapacity_ == 0 || encodedCapacity_ < size) {
            std::free(encodedBuffer_);
            encodedCapacity_ = RoundUp4096(size);
            encodedBuffer_ = static_cast<uint8_t*>(std::malloc(encodedCapacity_));
            if (!encodedBuffer_) encodedCapacity_ = 0;
        }
    }

    // An encoder that failed to open is never used; pictures of this size are skipped.
    // Before the push connection has its id (the library may report it connected a
    // little before the opening call returns) a picture could not be written: none is
    // encoded, so the first one written is the encoder's opening key frame.
    if (videoEncoderOpen_ && encodedBuffer_ && pushPeerId_.load() > 0) {
        if (keyFrameRequested_.exchange(false)) videoEncoder_->RequestKeyFrame();
        int n = videoEncoder_->Encode(y, w, u, w / 2, v, w / 2, encodedBuffer_, encodedCapacity_);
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
        if (n > 0) {
            MutexGuard guard(&lock_);
            // A picture the library refused is missing at the far end, and every picture
            // after it refers to it: the next one starts afresh.
            if (peerId_ >= 0 && QJWriteVideo(peerId_, encodedBuffer_, n, kVideoDurationUs) != 0)
                videoEncoder_->RequestKeyFrame();
        }
    }

    if (callback_) {
        I420Frame picture;
        picture.y = y;
        picture.u = u;
        picture.v = v;
        picture.strideY = w;
        picture.strideU = w / 2;
        picture.strideV = w / 2;
        picture.width = w;
        picture.height = h;
        callback_->OnVideoFrame(picture);
    }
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

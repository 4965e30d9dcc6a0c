// The host's push stream for tests: a libqjrtc push connection (id 0 on the relay
// channel) fed with the TestPattern encoded by x264 at 20 fps and a 440 Hz tone
// encoded by Opus in 20 ms packets, paced by the clock on a thread of its own. Like the
// host it can answer the relay's key-frame requests; it can also show one still picture,
// hold its video back and lose its first key frame, for the faults of a share's start.
#pragma once

#include <json/json.h>
#include <opus/opus.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "Base64Text.h"
#include "QJRtcApi.h"
#include "RelayTestChannel.h"
#include "TimeUtil.h"
#include "SanitizerRuntime.h"
#include "TestPattern.h"
#include "WaitUntil.h"

namespace relaytest {

class TestPublisher {
public:
    struct Options {
        int width = 640;
        int height = 360;
        int fps = 20;
        int keyInterval = 40;  // pictures between key frames
        int bitrateKbps = 1000;
        bool audio = true;
        // Adds changing noise (±noise to luma) so that the encoder spends its whole bit
        // rate, as on a busy screen; the tiles still match on average.
        int noise = 0;
        // Every picture is the same one (pattern number 0): a still screen.
        bool still = false;
        // A key-frame request (status 210) makes the next picture a key frame.
        bool answerKeyFrameRequests = false;
        // The first key frame never leaves (lost before the relay could take it).
        bool loseFirstKeyFrame = false;
        // No picture is encoded until ReleaseVideo().
        bool holdVideo = false;
        // No picture is encoded after this many (0: no limit): a screen that stays still
        // with nothing sent at all after it.
        uint32_t pictureLimit = 0;
    };

    // Hands the push connection's offer (SDP text) to its peer and returns the answer.
    using Exchange = std::function<bool(const std::string& offer, std::string* answer)>;

    // Pushes to the relay behind channel, as the host's push stream (id 0). The relay's
    // own answer takes longer in an instrumented build (its first DTLS key above all).
    explicit TestPublisher(RelayTestChannel* channel)
        : exchange_([channel](const std::string& offer, std::string* answer) {
              return channel->Exchange(0, offer, answer, 10000 * qjtest::kSanitizerTimeScale);
          }) {}
    // Pushes to whatever peer exchange reaches.
    explicit TestPublisher(Exchange exchange) : exchange_(std::move(exchange)) {}
    ~TestPublisher() { Stop(); }

    // Opens the push connection through the relay; true once the library reports it
    // connected (201).
    bool Start(const Options& options, int timeoutMs = 15000) {
        options_ = options;
        videoHeld_ = options.holdVideo;
        if (!OpenEncoders()) return false;
        QJRtcRegistStatusListener(&TestPublisher::OnStatus, this);
        id_ = QJRtcInit2(&TestPublisher::Swap, options.audio ? 1 : 0, 1, this);
        if (id_ < 0) return false;
        if (!qjtest::WaitUntil([this] { return connected_.load(); }, timeoutMs)) return false;
        running_ = true;
        writer_ = std::thread([this] { Write(); });
        return true;
    }

    void Stop() {
        running_ = false;
        if (writer_.joinable()) writer_.join();
        if (id_ >= 0) QJRtcUninit(id_);
        id_ = -1;
        if (encoder_) x264_encoder_close(encoder_);
        encoder_ = nullptr;
        if (opus_) opus_encoder_destroy(opus_);
        opus_ = nullptr;
    }

    void ReleaseVideo() { videoHeld_ = false; }
    uint32_t PicturesSent() const { return pictures_.load(); }
    // Returns once `seconds` more of the stream were sent (false after three times as
    // long): a stretch a measurement covers is counted in stream, so that a busy machine
    // lengthens it rather than leaving it short of pictures.
    bool SendFor(double seconds) const {
        const uint32_t until = PicturesSent() + static_cast<uint32_t>(seconds * options_.fps);
        return qjtest::WaitUntil([&] { return PicturesSent() >= until; },
                                 static_cast<int>(seconds * 3000 * qjtest::kSanitizerTimeScale), 20);
    }
    uint32_t KeyFramesForced() const { return keyFramesForced_.load(); }
    uint64_t VideoBytes() const { return videoBytes_.load(); }
    // Encode time (steady clock, ns) of picture n, for delay measurements.
    int64_t SentAtNs(uint32_t n) {
        std::lock_guard<std::mutex> lock(timesMutex_);
        return n < sentAt_.size() ? sentAt_[n] : 0;
    }

    // The program's own monotonic clock.
    static int64_t NowNs() { return ::NowNs(); }

private:
    bool OpenEncoders() {
        x264_param_t param;
        if (x264_param_default_preset(&param, "veryfast", "zerolatency") < 0) return false;
        param.i_width = options_.width;
        param.i_height = options_.height;
        param.i_csp = X264_CSP_I420;
        param.i_fps_num = static_cast<uint32_t>(options_.fps);
        param.i_fps_den = 1;
        param.i_keyint_max = options_.keyInterval;
        // Key frames exactly every keyInterval pictures: no scene-cut key frames.
        param.i_keyint_min = options_.keyInterval / 2;
        param.i_scenecut_threshold = 0;
        param.b_repeat_headers = 1;
        param.b_annexb = 1;
        param.i_threads = 1;
        param.i_log_level = X264_LOG_NONE;
        param.rc.i_rc_method = X264_RC_ABR;
        param.rc.i_bitrate = options_.bitrateKbps;
        x264_param_apply_profile(&param, "baseline");
        encoder_ = x264_encoder_open(&param);
        if (!encoder_) return false;
        int error = 0;
        opus_ = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
        return opus_ && error == OPUS_OK;
    }

    void AddNoise(uint8_t* y, int stride, uint32_t n) {
        uint32_t state = 2463534242u ^ (n * 2654435761u);
        int span = 2 * options_.noise + 1;
        for (int row = TestPattern::BandHeight(options_.height); row < options_.height; ++row) {
            for (int col = 0; col < options_.width; ++col) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                int value = y[row * stride + col] + static_cast<int>(state % span) - options_.noise;
                y[row * stride + col] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
            }
        }
    }

    static int Swap(char* offer, char** answer, void* user) {
        auto* self = static_cast<TestPublisher*>(user);
        Json::Value envelope;
        Json::Reader reader;
        if (!reader.parse(Base64Text::Decode(offer), envelope) || !envelope.isObject()) return -1;
        std::string reply;
        if (!self->exchange_(envelope["sdp"].asString(), &reply) || reply.empty()) return -1;
        Json::Value out;
        out["sdp"] = reply;
        out["type"] = "answer";
        Json::FastWriter writer;
        self->answerEnvelope_ = Base64Text::Encode(writer.write(out));
        *answer = const_cast<char*>(self->answerEnvelope_.c_str());
        return 0;
    }

    static void OnStatus(int, int code, char*, void* user) {
        auto* self = static_cast<TestPublisher*>(user);
        if (code == QJRTC_PUSH_CONNECTED) self->connected_ = true;
        if (code == QJRTC_PUSH_KEY_FRAME_REQUEST && self->options_.answerKeyFrameRequests)
            self->keyFrameRequested_ = true;
    }

    void Write() {
        x264_picture_t picture, out;
        x264_picture_alloc(&picture, X264_CSP_I420, options_.width, options_.height);
        std::vector<int16_t> pcm(960 * 2);
        std::vector<uint8_t> packet(4000);
        double phase = 0;
        auto start = std::chrono::steady_clock::now();
        int64_t videoDue = 0, audioDue = 0;  // microseconds since start
        uint32_t n = 0;
        while (running_) {
            int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                              .count();
            if (videoHeld_.load() || (options_.pictureLimit > 0 && pictures_.load() >= options_.pictureLimit)) {
                videoDue = now;
            } else if (now >= videoDue) {
                TestPattern::Fill(picture.img.plane[0], picture.img.plane[1], picture.img.plane[2],
                                  picture.img.i_stride[0], picture.img.i_stride[1], options_.width, options_.height,
                                  options_.still ? 0 : n);
                picture.i_type = X264_TYPE_AUTO;
                if (keyFrameRequested_.exchange(false)) {
                    picture.i_type = X264_TYPE_IDR;
                    ++keyFramesForced_;
                }
                if (options_.noise > 0) AddNoise(picture.img.plane[0], picture.img.i_stride[0], n);
                picture.i_pts = n;
                x264_nal_t* nals = nullptr;
                int count = 0;
                {
                    std::lock_guard<std::mutex> lock(timesMutex_);
                    sentAt_.push_back(NowNs());
                }
                int size = x264_encoder_encode(encoder_, &nals, &count, &picture, &out);
                const bool lost = out.b_keyframe && options_.loseFirstKeyFrame && !lostKeyFrame_;
                if (lost) lostKeyFrame_ = true;
                if (size > 0 && !lost) {
                    QJWriteVideo(id_, nals[0].p_payload, size, 1000000 / options_.fps);
                    videoBytes_ += static_cast<uint64_t>(size);
                }
                ++n;
                pictures_ = n;
                videoDue += 1000000 / options_.fps;
            }
            if (options_.audio && now >= audioDue) {
                for (int i = 0; i < 960; ++i) {
                    int16_t s = static_cast<int16_t>(8000 * std::sin(phase));
                    phase += 2 * M_PI * 440.0 / 48000.0;
                    pcm[2 * i] = s;
                    pcm[2 * i + 1] = s;
                }
                if (phase > 2 * M_PI * 1000) phase = std::fmod(phase, 2 * M_PI);
                int size = opus_encode(opus_, pcm.data(), 960, packet.data(), static_cast<int>(packet.size()));
                if (size > 0) QJWriteAudio(id_, packet.data(), size, 20000);
                audioDue += 20000;
            }
            int64_t next = options_.audio ? std::min(videoDue, audioDue) : videoDue;
            int64_t wait = next - now;
            // Paces the scripted publisher to its media clock (not a wait for the relay).
            if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(wait, 5000)));
        }
        x264_picture_clean(&picture);
    }

    Exchange exchange_;
    Options options_;
    x264_t* encoder_ = nullptr;
    OpusEncoder* opus_ = nullptr;
    int id_ = -1;
    std::string answerEnvelope_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> videoHeld_{false};
    std::atomic<bool> keyFrameRequested_{false};
    std::atomic<uint32_t> keyFramesForced_{0};
    bool lostKeyFrame_ = false;
    std::atomic<uint32_t> pictures_{0};
    std::atomic<uint64_t> videoBytes_{0};
    std::thread writer_;
    std::mutex timesMutex_;
    std::vector<int64_t> sentAt_;
};

}  // namespace relaytest

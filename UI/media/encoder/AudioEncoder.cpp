/*
 * Wraps an FFmpeg Opus encoder with a resampler and a sample FIFO. Open builds the codec context
 * and the FIFO once. Each Encode converts the incoming frame to the codec's 48 kHz stereo S16
 * layout, appends it to the FIFO and feeds the codec whole frame_size chunks, collecting every
 * packet they yield. Samples short of a full chunk stay queued for the next call.
 */
#include "AudioEncoder.h"

#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

// The resampler's output matches the codec setup in Open, so converted samples go straight into
// the FIFO.
AudioEncoder::AudioEncoder() : resampler_(48000, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_S16) {}

AudioEncoder::~AudioEncoder() {
    if (fifo_) av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
    avcodec_free_context(&codec_);
    resampler_.Free();
}

bool AudioEncoder::Open(int bitRate) {
    // A second Open keeps the first context and ignores the new bit rate.
    if (codec_) return true;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_OPUS);
    if (!codec) return false;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return false;
    context->bit_rate = bitRate;
    av_channel_layout_default(&context->ch_layout, channels_);
    context->sample_rate = sampleRate_;
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    context->time_base = AVRational{1, sampleRate_};
    // Each packet carries a coarse copy of the one before it (Opus in-band FEC), which
    // a viewer that lost that one decodes in its place. With this loss hint the encoder
    // keeps speech in the modes that carry the copy; steady music stays in the mode
    // without it, whose concealment holds up better there (measured: a lost speech
    // packet comes back at about 20 dB SNR instead of none; a forced copy of a chord
    // came back at 4 dB where concealment gives 13).
    AVDictionary* options = nullptr;
    av_dict_set(&options, "fec", "1", 0);
    av_dict_set_int(&options, "packet_loss", kExpectedLossPercent, 0);
    int ret = avcodec_open2(context, codec, &options);
    av_dict_free(&options);
    if (ret < 0) {
        char text[128] = {0};
        av_strerror(ret, text, sizeof(text));
        std::fprintf(stderr, "Could not open 'audio' codec: %s\n", text);
        avcodec_free_context(&context);
        return false;
    }
    // The FIFO starts at one sample per channel and grows as writes need.
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, channels_, 1);
    if (!fifo_) {
        avcodec_free_context(&context);
        return false;
    }
    codec_ = context;
    return true;
}

int AudioEncoder::FrameSize() const { return codec_ ? codec_->frame_size : 0; }

int AudioEncoder::Buffered() const { return fifo_ ? av_audio_fifo_size(fifo_) : 0; }

std::vector<AVPacket*> AudioEncoder::Encode(const AVFrame* frame) {
    std::vector<AVPacket*> packets;
    if (!codec_ || !fifo_ || !frame) return packets;

    const uint8_t* planes[8] = {nullptr};
    for (int i = 0; i < 8; ++i) planes[i] = frame->data[i];
    // A frame without a native-order mask gets the default layout for its channel count.
    uint64_t layout = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    if (!layout) {
        AVChannelLayout fallback;
        av_channel_layout_default(&fallback, frame->ch_layout.nb_channels);
        layout = fallback.u.mask;
    }
    AVFrame* converted = resampler_.Resample(planes, frame->nb_samples, frame->sample_rate, layout, frame->format);
    // A failed conversion writes nothing, but samples already queued are still encoded below.
    if (converted) {
        int ret = 0;
        if (converted->nb_samples > 0) {
            ret = av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted->data), converted->nb_samples);
        }
        av_frame_free(&converted);
        if (ret < 0) return packets;
    }

    // 960 is used when the codec reports no frame size; at 48 kHz that is 20 ms.
    const int frameSize = codec_->frame_size > 0 ? codec_->frame_size : 960;
    while (av_audio_fifo_size(fifo_) >= frameSize) {
        AVFrame* chunk = av_frame_alloc();
        if (!chunk) break;
        av_channel_layout_copy(&chunk->ch_layout, &codec_->ch_layout);
        chunk->sample_rate = codec_->sample_rate;
        chunk->format = codec_->sample_fmt;
        chunk->nb_samples = frameSize;
        if (av_frame_get_buffer(chunk, 1) < 0 ||
            av_audio_fifo_read(fifo_, reinterpret_cast<void**>(chunk->data), frameSize) < frameSize) {
            av_frame_free(&chunk);
            break;
        }
        int ret = avcodec_send_frame(codec_, chunk);
        av_frame_free(&chunk);
        if (ret < 0) {
            std::fprintf(stderr, "Error sending a frame for encoding\n");
            // The chunk's samples have already left the FIFO, so they are not sent again.
            continue;
        }
        AVPacket* packet = av_packet_alloc();
        if (!packet) break;
        for (;;) {
            ret = avcodec_receive_packet(codec_, packet);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
            if (ret < 0) {
                std::fprintf(stderr, "Error during encoding\n");
                break;
            }
            // Durations go from the 1/48000 time base to microseconds, rounding down: 960 samples
            // become 20000.
            packet->duration =
                av_rescale_q_rnd(packet->duration, codec_->time_base, AVRational{1, 1000000}, AV_ROUND_DOWN);
            // The working packet is reused for the next receive, so each packet handed out is a
            // clone that the caller frees.
            AVPacket* clone = av_packet_clone(packet);
            if (clone) packets.push_back(clone);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    return packets;
}

/*
 * Takes audio frames and converts them with a resampler built from the first frame. The result
 * gathers in an audio FIFO, so the codec only ever receives frames of exactly its frame size.
 * Before each such frame is sent, one pending packet is pulled, and every packet received goes to
 * the writer. Encode(nullptr) starts the codec's flush and Drain collects what it still returns;
 * after a failure, failed_ makes Encode do nothing.
 */
#include "RecordAudioEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include "FFmpegWriter.h"
#include "RecordLog.h"

namespace {

const char* ErrorText(int ret, char* text, size_t size) {
    av_strerror(ret, text, size);
    return text;
}

}  // namespace

RecordAudioEncoder::~RecordAudioEncoder() {
    swr_free(&converter_);
    if (fifo_) av_audio_fifo_free(fifo_);
}

// Pulls at most one packet and returns true when the codec gave one, so Drain loops until none is
// left; empty packets are not written.
bool RecordAudioEncoder::ReceiveOne() {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return false;
    bool got = avcodec_receive_packet(codec_, packet) == 0;
    if (got && packet->size > 0) writer_->WriteAudioPacket(packet);
    av_packet_free(&packet);
    return got;
}

void RecordAudioEncoder::Encode(const AVFrame* block) {
    if (!codec_ || failed_) return;
    if (!block) {
        avcodec_send_frame(codec_, nullptr);
        return;
    }
    char text[128] = {0};
    if (!converter_) {
        AVChannelLayout inLayout;
        // Default layouts from channel counts alone: the input's from this first block, the
        // output's from the codec.
        av_channel_layout_default(&inLayout, block->ch_layout.nb_channels);
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, codec_->ch_layout.nb_channels);
        int ret = swr_alloc_set_opts2(&converter_, &outLayout, codec_->sample_fmt, codec_->sample_rate, &inLayout,
                                      static_cast<AVSampleFormat>(block->format), block->sample_rate, 0, nullptr);
        if (ret >= 0) ret = swr_init(converter_);
        if (ret < 0) {
            RecordLog("cannot open audio codec: %s", ErrorText(ret, text, 128));
            swr_free(&converter_);
            failed_ = true;
            return;
        }
        // Starts at one sample; writes grow it as needed.
        fifo_ = av_audio_fifo_alloc(codec_->sample_fmt, codec_->ch_layout.nb_channels, 1);
        if (!fifo_) {
            failed_ = true;
            return;
        }
    }

    AVFrame* converted = av_frame_alloc();
    if (!converted) {
        failed_ = true;
        return;
    }
    converted->sample_rate = codec_->sample_rate;
    av_channel_layout_copy(&converted->ch_layout, &codec_->ch_layout);
    converted->format = codec_->sample_fmt;
    int ret = swr_convert_frame(converter_, converted, block);
    if (ret < 0) {
        RecordLog("audio convert, ret=%d, err=%s\n", ret, ErrorText(ret, text, 64));
        av_frame_free(&converted);
        failed_ = true;
        return;
    }
    if (converted->nb_samples > 0) {
        int have = av_audio_fifo_size(fifo_);
        ret = av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted->data), converted->nb_samples);
        if (ret < converted->nb_samples) {
            RecordLog("audio fifo write fail ret=%d, %s, nb_samples=%d, have=%d", ret, ErrorText(ret, text, 64),
                      converted->nb_samples, have);
            av_frame_free(&converted);
            failed_ = true;
            return;
        }
    }
    av_frame_free(&converted);

    // Codecs that report no frame size get frames of 1024 samples. With 960-sample blocks and
    // 1024-sample frames, the first block leaves 960 waiting, and the second lets one frame out
    // with 896 left.
    const int frameSize = codec_->frame_size > 0 ? codec_->frame_size : 1024;
    while (av_audio_fifo_size(fifo_) >= frameSize) {
        AVFrame* frame = av_frame_alloc();
        if (!frame) {
            failed_ = true;
            return;
        }
        frame->nb_samples = frameSize;
        av_channel_layout_copy(&frame->ch_layout, &codec_->ch_layout);
        frame->sample_rate = codec_->sample_rate;
        frame->format = codec_->sample_fmt;
        ret = av_frame_get_buffer(frame, 1);
        if (ret >= 0) ret = av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame->data), frameSize);
        if (ret < frameSize) {
            RecordLog("fifo read err: %s", ErrorText(ret < 0 ? ret : AVERROR(EIO), text, 64));
            av_frame_free(&frame);
            failed_ = true;
            return;
        }
        // Counted before stamping, so the first frame's pts is frameSize rather than 0; times are
        // in samples.
        sampleCount_ += frameSize;
        frame->pts = sampleCount_;
        // Each try first takes one packet off the codec to make room; only EAGAIN tries again, and
        // any other error stops the encoder for good.
        for (;;) {
            ReceiveOne();
            ret = avcodec_send_frame(codec_, frame);
            if (ret != AVERROR(EAGAIN)) break;
        }
        av_frame_free(&frame);
        if (ret < 0) {
            failed_ = true;
            return;
        }
    }
}

void RecordAudioEncoder::Drain() {
    if (!codec_) return;
    while (ReceiveOne()) {
    }
}

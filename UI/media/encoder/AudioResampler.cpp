/*
 * Converts sample buffers of any rate, layout and format into one fixed output format through
 * libswresample, rebuilding the converter only when the input parameters change. Each Resample
 * call wraps the caller's planes in a borrowed input frame and returns either a newly allocated
 * output frame that the caller frees or null.
 */
#include "AudioResampler.h"

#include <cstdio>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

AudioResampler::AudioResampler(int outRate, uint64_t outLayout, int outFormat)
    : outRate_(outRate), outLayout_(outLayout), outFormat_(outFormat) {}

AudioResampler::~AudioResampler() { Free(); }

void AudioResampler::Free() { swr_free(&context_); }

AVFrame* AudioResampler::Resample(const uint8_t* const planes[8], int frames, int inRate, uint64_t inLayout,
                                  int inFormat) {
    AVChannelLayout inChannels;
    AVChannelLayout outChannels;
    av_channel_layout_from_mask(&inChannels, inLayout);
    av_channel_layout_from_mask(&outChannels, outLayout_);

    // setupCount_ counts rebuilds; a repeat of the same input reuses the context.
    if (inRate != inRate_ || inLayout != inLayout_ || inFormat != inFormat_) {
        inRate_ = inRate;
        inLayout_ = inLayout;
        inFormat_ = inFormat;
        ++setupCount_;
        int ret = swr_alloc_set_opts2(&context_, &outChannels, static_cast<AVSampleFormat>(outFormat_), outRate_,
                                      &inChannels, static_cast<AVSampleFormat>(inFormat), inRate, 0, nullptr);
        if (ret >= 0 && context_) ret = swr_init(context_);
        // The new parameters are already recorded, so until the input changes again each call
        // returns null without retrying.
        if (ret < 0 || !context_) {
            char text[1024] = {0};
            av_strerror(ret, text, sizeof(text));
            std::fprintf(stderr, "avresample_open failed! input: %d-%d-%d, output: %d-%d-%d, error[%s]", inRate,
                         inChannels.nb_channels, inFormat, outRate_, outChannels.nb_channels, outFormat_, text);
            swr_free(&context_);
        }
    }
    // Also null for empty input, which yields no output frame.
    if (!context_ || frames <= 0 || !planes || !planes[0]) return nullptr;

    AVFrame* input = av_frame_alloc();
    AVFrame* output = av_frame_alloc();
    if (!input || !output) {
        av_frame_free(&input);
        av_frame_free(&output);
        return nullptr;
    }
    input->sample_rate = inRate;
    av_channel_layout_copy(&input->ch_layout, &inChannels);
    input->nb_samples = frames;
    input->format = inFormat;
    if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(inFormat))) {
        // Planar input: each non-null plane holds one channel, so each gets the byte size of one
        // channel's frames.
        int lineSize = av_samples_get_buffer_size(nullptr, 1, frames, static_cast<AVSampleFormat>(inFormat), 1);
        for (int i = 0; i < 8; ++i) {
            input->data[i] = const_cast<uint8_t*>(planes[i]);
            if (planes[i]) input->linesize[i] = lineSize;
        }
    } else {
        input->data[0] = const_cast<uint8_t*>(planes[0]);
        // Interleaved input: one buffer holds all channels.
        input->linesize[0] = av_samples_get_buffer_size(nullptr, inChannels.nb_channels, frames,
                                                        static_cast<AVSampleFormat>(inFormat), 1);
    }
    input->extended_data = input->data;

    output->sample_rate = outRate_;
    av_channel_layout_copy(&output->ch_layout, &outChannels);
    output->format = outFormat_;
    // The output frame has no buffers yet, so swr_convert_frame allocates them; it may hold fewer
    // samples than were given, since the resampler can keep some back.
    int ret = swr_convert_frame(context_, output, input);
    // The input frame never owned the samples: detach them before it is freed.
    for (int i = 0; i < 8; ++i) input->data[i] = nullptr;
    av_frame_free(&input);
    if (ret != 0) {
        av_frame_free(&output);
        return nullptr;
    }
    return output;
}

/*
 * Feeds pictures to an FFmpeg encoder and passes each finished packet to the writer, storing its
 * pts atomically so another thread can read the latest video time.
 */
#include "RecordVideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

#include "FFmpegWriter.h"
#include "RecordLog.h"

void RecordVideoEncoder::Send(const AVFrame* frame) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return;
    // Takes out one ready packet before sending the frame; EAGAIN means the encoder's output is
    // full, so the loop receives again before it retries the send.
    for (;;) {
        if (avcodec_receive_packet(codec_, packet) == 0) {
            lastVideoPts_ = packet->pts;
            writer_->WriteVideoPacket(packet);
            av_packet_unref(packet);
        }
        int ret = avcodec_send_frame(codec_, frame);
        if (ret == AVERROR(EAGAIN)) continue;
        if (ret < 0) {
            char text[64] = {0};
            av_strerror(ret, text, sizeof(text));
            RecordLog("video encode fail: %s", text);
        }
        break;
    }
    av_packet_free(&packet);
}

void RecordVideoEncoder::Drain() {
    // A null frame switches the encoder to draining, after which receive returns each buffered
    // packet until it reports the end; empty packets are not written.
    avcodec_send_frame(codec_, nullptr);
    AVPacket* packet = av_packet_alloc();
    if (!packet) return;
    while (avcodec_receive_packet(codec_, packet) == 0) {
        lastVideoPts_ = packet->pts;
        if (packet->size > 0) writer_->WriteVideoPacket(packet);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
}

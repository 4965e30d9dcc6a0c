/*
 * Rebuilds an H.264 Annex B byte stream from RTP payloads and decodes it with libavcodec to count
 * pictures and read their size. AddPayload accepts single NAL units (types 1–23), STAP-A
 * aggregates and FU-A fragments, prefixing each completed NAL unit with a 4-byte start code in
 * stream_; FU-A pieces collect in fragment_ until the end bit arrives. Payloads must be added in
 * sequence order. Decode hands the whole accumulated stream to DecodeAnnexB, which sets up a fresh
 * decoder on every call.
 */
#include "H264Reassembler.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qjtest {

namespace {
const char kStartCode[] = {0, 0, 0, 1};
}

H264Reassembler::H264Reassembler() = default;
H264Reassembler::~H264Reassembler() = default;

bool H264Reassembler::AddPayload(const uint8_t* data, int len) {
    if (len < 1) return false;
    // The low five bits of the NAL header give the unit type.
    int type = data[0] & 0x1f;
    if (type >= 1 && type <= 23) {
        stream_.append(kStartCode, 4);
        stream_.append(reinterpret_cast<const char*>(data), len);
        return true;
    }
    if (type == 24) {  // STAP-A
        int pos = 1;
        // After the 1-byte STAP-A header, each unit is a 2-byte big-endian size followed by that
        // many bytes. For example, 0x00 0x05 announces a 5-byte unit. A zero size or an overrun
        // fails, but units already appended stay in stream_. A lone trailing byte also fails the
        // exact-length check.
        while (pos + 2 <= len) {
            int size = (data[pos] << 8) | data[pos + 1];
            pos += 2;
            if (size == 0 || pos + size > len) return false;
            stream_.append(kStartCode, 4);
            stream_.append(reinterpret_cast<const char*>(data + pos), size);
            pos += size;
        }
        return pos == len;
    }
    if (type == 28) {  // FU-A
        if (len < 2) return false;
        bool start = data[1] & 0x80, end = data[1] & 0x40;
        if (start) {
            // The NAL header is rebuilt from the indicator's F/NRI bits and the FU header's type
            // bits: 0x7C with 0x85 gives 0x60 | 0x05 = 0x65. A new start piece discards any
            // unfinished fragment.
            fragment_.assign(1, static_cast<char>((data[0] & 0xe0) | (data[1] & 0x1f)));
            inFragment_ = true;
        } else if (!inFragment_) {
            return false;
        }
        fragment_.append(reinterpret_cast<const char*>(data + 2), len - 2);
        if (end) {
            stream_.append(kStartCode, 4);
            stream_ += fragment_;
            fragment_.clear();
            inFragment_ = false;
        }
        return true;
    }
    // Types 0 and 25–27, 29–31 are rejected.
    return false;
}

bool H264Reassembler::Decode(int* pictures, int* width, int* height) {
    return DecodeAnnexB(stream_, pictures, width, height, nullptr);
}

// `width` and `height` are written only when a frame comes out. `lastY` receives the last frame's
// luma plane, copied row by row because linesize can exceed width. The function returns false only
// when the decoder cannot be set up; bad data just yields fewer pictures.
bool H264Reassembler::DecodeAnnexB(const std::string& stream, int* pictures, int* width, int* height,
                                   std::vector<uint8_t>* lastY) {
    *pictures = 0;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    if (!ctx || !parser || avcodec_open2(ctx, codec, nullptr) < 0) {
        if (parser) av_parser_close(parser);
        avcodec_free_context(&ctx);
        return false;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            ++*pictures;
            *width = frame->width;
            *height = frame->height;
            if (!lastY) continue;
            lastY->resize(static_cast<size_t>(frame->width) * frame->height);
            for (int r = 0; r < frame->height; ++r)
                std::memcpy(&(*lastY)[static_cast<size_t>(r) * frame->width], frame->data[0] + r * frame->linesize[0],
                            frame->width);
        }
    };
    const auto* data = reinterpret_cast<const uint8_t*>(stream.data());
    int left = static_cast<int>(stream.size());
    while (left > 0) {
        int used = av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) break;
        data += used;
        left -= used;
        if (pkt->size > 0 && avcodec_send_packet(ctx, pkt) == 0) drain();
    }
    // Empty input flushes the parser's last buffered packet; the null packet then drains frames
    // the decoder still holds back.
    av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (pkt->size > 0 && avcodec_send_packet(ctx, pkt) == 0) drain();
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return true;
}

}  // namespace qjtest

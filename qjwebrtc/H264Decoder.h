// H.264 access units (Annex B) to I420 pictures with libavcodec. One decoder per
// track, used from one thread; the packet and picture are reused for every unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "I420Frame.h"

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace qjwebrtc {

class H264Decoder {
public:
    H264Decoder() = default;
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    bool Open();
    // Decodes one access unit; every picture it yields goes to onPicture. Returns the
    // number of pictures, or -1 when the decoder rejected the data (it stays usable).
    int Decode(const uint8_t* data, size_t size, const std::function<void(const I420Frame&)>& onPicture);
    // Pictures decoded since Open.
    uint64_t Pictures() const { return pictures_; }

private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    uint64_t pictures_ = 0;
};

}  // namespace qjwebrtc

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
    // Units before the first one with a sequence parameter set are skipped: a stream
    // joined in the middle cannot be decoded before its next key frame.
    int Decode(const uint8_t* data, size_t size, const std::function<void(const I420Frame&)>& onPicture);
    // Pictures decoded since Open.
    uint64_t Pictures() const { return pictures_; }

    // Whether an Annex-B unit carries a sequence parameter set (NAL type 7) before its
    // first slice.
    static bool HasSequenceParameterSet(const uint8_t* data, size_t size);

private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    uint64_t pictures_ = 0;
    bool sawParameterSets_ = false;
};

}  // namespace qjwebrtc

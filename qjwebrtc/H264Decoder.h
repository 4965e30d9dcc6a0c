// H.264 access units (Annex B) to I420 pictures with libavcodec. One decoder per
// track, used from one thread; the packet and picture are reused for every unit.
//
// Only whole pictures are handed on. libavcodec patches what is missing from a
// picture (a lost slice) with guesses and still returns it, and decodes a picture
// whose reference never came against an older one without a word; either looks like
// grey or misplaced blocks, and every picture after it inherits the damage. So the
// decoder holds after any sign of damage (a concealed or refused picture, a frame
// number that skips one, or data its caller reports lost) and decodes nothing more
// until the next key frame; the caller keeps showing the last good picture and asks
// the sender for a key frame meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "H264ReferenceChain.h"
#include "I420Frame.h"

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace qjwebrtc {

class H264Decoder {
public:
    // What became of one access unit.
    struct Result {
        int pictures = 0;      // whole pictures handed to onPicture
        int damaged = 0;       // pictures decoded with concealed parts, not handed on
        bool refused = false;  // the decoder rejected the data
        bool held = false;     // not decoded: waiting for a key frame
    };

    H264Decoder() = default;
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    bool Open();
    // Decodes one access unit; every whole picture it yields goes to onPicture. A
    // stream joined in the middle, or one that lost data, is decoded again from its
    // next key frame on.
    Result Decode(const uint8_t* data, size_t size, const std::function<void(const I420Frame&)>& onPicture);
    // Data of the stream went missing before the next unit: what follows may refer to
    // it, so nothing is decoded until the next key frame.
    void LoseReferences();
    // Nothing can be shown until a key frame comes.
    bool WaitingForKeyFrame() const { return waiting_; }

    // Pictures handed on since Open.
    uint64_t Pictures() const { return pictures_; }

    // Whether an Annex-B unit carries a sequence parameter set (NAL type 7) before its
    // first slice.
    static bool HasSequenceParameterSet(const uint8_t* data, size_t size);

private:
    void Hold();

    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    H264ReferenceChain chain_;
    uint64_t pictures_ = 0;
    bool waiting_ = true;
};

}  // namespace qjwebrtc

// Tells from the frame numbers of H.264 slices whether an access unit's reference
// pictures all arrived. Each reference picture after a key frame carries the number
// of the one before it plus one; a picture whose number skips one refers to a picture
// that never came (lost on the way, or left out by a sender), and the decoder cannot
// tell: it decodes it against the wrong picture without a word. Reads only parameter
// sets and the first slice header of each unit; streams whose numbers may skip by
// design (gaps_in_frame_num_allowed) and field pictures are not judged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qjwebrtc {

class H264ReferenceChain {
public:
    enum class Verdict {
        kKeyFrame,   // an IDR picture: a new chain starts here
        kComplete,   // its references arrived (or nothing tells otherwise)
        kBroken,     // a reference picture is missing, or the chain never started
    };

    // Reads one Annex-B access unit (parameter sets are kept for later units).
    Verdict Check(const uint8_t* data, size_t size);
    // Something went missing: no unit belongs to a chain until the next key frame.
    void Reset() { started_ = false; }

    // Whether an Annex-B unit holds an IDR slice (NAL type 5).
    static bool HasIdrSlice(const uint8_t* data, size_t size);

private:
    struct SequenceSet {
        bool valid = false;
        bool gapsAllowed = false;
        bool frameMbsOnly = true;
        bool separateColourPlane = false;
        int log2MaxFrameNum = 4;
    };
    bool ReadSequenceSet(const uint8_t* nal, size_t size);
    bool ReadPictureSet(const uint8_t* nal, size_t size);
    Verdict ReadSlice(const uint8_t* nal, size_t size);

    std::array<SequenceSet, 32> sequenceSets_{};
    std::array<int16_t, 256> pictureSetSequence_ = MakeUnknownPictureSets();  // -1: unknown
    bool started_ = false;
    uint32_t lastReferenceFrameNum_ = 0;

    static std::array<int16_t, 256> MakeUnknownPictureSets() {
        std::array<int16_t, 256> sets{};
        sets.fill(-1);
        return sets;
    }
};

}  // namespace qjwebrtc

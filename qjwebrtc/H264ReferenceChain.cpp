/*
 * Tracks H.264 frame numbers across Annex-B access units to spot a lost reference picture before
 * it is decoded. Check splits a unit into NAL units and records the SPS and PPS fields it needs:
 * frame number width, gaps allowed, frame-only coding and the PPS-to-SPS mapping. It then judges
 * the unit by its first slice. An IDR starts the chain. A non-IDR slice breaks it when it comes
 * before any IDR or its frame_num is not the last reference's plus one. A broken verdict clears
 * started_, so later units stay broken until the next IDR. Headers the reader cannot parse are
 * left for the decoder to judge.
 */
#include "H264ReferenceChain.h"

namespace qjwebrtc {

namespace {

// Reads bits of a NAL unit's payload, dropping emulation-prevention bytes (a 3 after
// two zero bytes). Reading past the end sets failed() and yields zeros.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Emulation bytes are checked only at byte boundaries: a 3 after two zeros is skipped and the
    // zero count reset; e.g. bytes 00 00 03 01 read as 00 00 01.
    uint32_t Bit() {
        if (bit_ == 0) {
            if (zeros_ >= 2 && byte_ < size_ && data_[byte_] == 3) {
                zeros_ = 0;
                ++byte_;
            }
            if (byte_ >= size_) {
                failed_ = true;
                return 0;
            }
            current_ = data_[byte_];
            zeros_ = current_ == 0 ? zeros_ + 1 : 0;
        }
        const uint32_t value = (current_ >> (7 - bit_)) & 1u;
        if (++bit_ == 8) {
            bit_ = 0;
            ++byte_;
        }
        return value;
    }
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | Bit();
        return value;
    }
    // Exp-Golomb, unsigned; more than 31 leading zeros is no valid code.
    uint32_t Ue() {
        int zeros = 0;
        while (Bit() == 0) {
            // Also stops on failure, because a reader past the end yields zeros for ever.
            if (failed_ || ++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        // A code with n leading zeros is 2^n − 1 plus the next n bits; e.g. bits 00101 give 3 + 1
        // = 4.
        return zeros == 0 ? 0 : ((1u << zeros) - 1) + Bits(zeros);
    }
    int32_t Se() {
        const uint32_t code = Ue();
        // Codes 0, 1, 2, 3, 4 map to 0, 1, −1, 2, −2.
        return (code & 1) ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
    }
    bool failed() const { return failed_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t byte_ = 0;
    int bit_ = 0;
    int zeros_ = 0;
    uint8_t current_ = 0;
    bool failed_ = false;
};

// Calls fn(nal, size) for each NAL unit of an Annex-B unit (start codes left out).
template <typename Fn>
void ForEachNal(const uint8_t* data, size_t size, Fn fn) {
    size_t start = 0;
    bool inside = false;
    size_t i = 0;
    // E.g. 00 00 00 01 A B 00 00 01 C D yields A B (the extra zero trimmed) and then C D.
    while (i + 2 < size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (inside) {
                size_t end = i;
                // The zero of a four-byte start code (and trailing zeros) are no part of it.
                while (end > start && data[end - 1] == 0) --end;
                // fn returning false ends the scan; empty units are skipped.
                if (end > start && !fn(data + start, end - start)) return;
            }
            i += 3;
            start = i;
            inside = true;
            continue;
        }
        ++i;
    }
    // The last unit runs to the end of the data, trailing zeros included.
    if (inside && size > start) fn(data + start, size - start);
}

// Profiles whose SPS carries chroma format, bit depths and scaling lists before the frame number
// width.
bool HighProfile(uint32_t profile) {
    switch (profile) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
        case 139: case 134: case 135:
            return true;
        default:
            return false;
    }
}

// Entries are parsed only to move the reader on; once next reaches 0 no more deltas are read, as
// the syntax requires.
void SkipScalingList(BitReader& reader, int count) {
    int last = 8, next = 8;
    for (int j = 0; j < count && !reader.failed(); ++j) {
        if (next != 0) next = (last + reader.Se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

}  // namespace

// Scans until the first IDR slice; idr holds the type test of the last unit visited, which is the
// IDR when the scan stopped early.
bool H264ReferenceChain::HasIdrSlice(const uint8_t* data, size_t size) {
    bool idr = false;
    ForEachNal(data, size, [&idr](const uint8_t* nal, size_t) {
        idr = (nal[0] & 0x1f) == 5;
        return !idr;
    });
    return idr;
}

H264ReferenceChain::Verdict H264ReferenceChain::Check(const uint8_t* data, size_t size) {
    Verdict verdict = started_ ? Verdict::kComplete : Verdict::kBroken;
    bool slice = false;
    // Units are read in stream order, so an SPS and PPS sent ahead of an IDR in the same unit are
    // in place before its slice is read.
    ForEachNal(data, size, [&](const uint8_t* nal, size_t nalSize) {
        switch (nal[0] & 0x1f) {
            case 7: ReadSequenceSet(nal, nalSize); break;
            case 8: ReadPictureSet(nal, nalSize); break;
            case 1:
            case 5:
                // The first slice tells for the whole picture.
                slice = true;
                verdict = ReadSlice(nal, nalSize);
                return false;
            default: break;
        }
        return true;
    });
    // Only a slice can break the chain; a unit holding only parameter sets or other units leaves
    // started_ as it is.
    if (slice && verdict == Verdict::kBroken) started_ = false;
    return slice ? verdict : Verdict::kComplete;
}

bool H264ReferenceChain::ReadSequenceSet(const uint8_t* nal, size_t size) {
    // Skips the one-byte NAL header.
    BitReader reader(nal + 1, size - 1);
    const uint32_t profile = reader.Bits(8);
    reader.Bits(16);  // constraint flags, level
    const uint32_t id = reader.Ue();
    // An id beyond the table is ignored, and a set that fails to parse leaves the earlier entry
    // for its id untouched.
    if (reader.failed() || id >= sequenceSets_.size()) return false;
    SequenceSet set;
    if (HighProfile(profile)) {
        const uint32_t chroma = reader.Ue();
        if (chroma > 3) return false;
        // 4:4:4 with separate planes adds colour_plane_id to every slice header, which ReadSlice
        // skips.
        if (chroma == 3) set.separateColourPlane = reader.Bit() != 0;
        reader.Ue();   // luma bit depth
        reader.Ue();   // chroma bit depth
        reader.Bit();  // transform bypass
        if (reader.Bit()) {
            // 4:4:4 has 12 lists and other formats 8; the first 6 are 4×4 (16 entries), the rest
            // 8×8 (64).
            const int lists = chroma != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i)
                if (reader.Bit()) SkipScalingList(reader, i < 6 ? 16 : 64);
        }
    }
    // E.g. a coded 0 gives 4-bit frame numbers that wrap at 16; widths above 16 are out of range.
    const uint32_t log2MaxFrameNum = reader.Ue() + 4;
    if (log2MaxFrameNum > 16) return false;
    // Each picture order type reads different fields before the reference frame count; only 0, 1
    // and 2 exist.
    const uint32_t orderType = reader.Ue();
    if (orderType == 0) {
        reader.Ue();
    } else if (orderType == 1) {
        reader.Bit();
        reader.Se();
        reader.Se();
        const uint32_t cycle = reader.Ue();
        // Bounds the loop for a damaged count.
        if (cycle > 255) return false;
        for (uint32_t i = 0; i < cycle && !reader.failed(); ++i) reader.Se();
    } else if (orderType != 2) {
        return false;
    }
    reader.Ue();  // reference frames
    // With gaps allowed, frame numbers may skip legitimately, so ReadSlice does not judge them.
    set.gapsAllowed = reader.Bit() != 0;
    reader.Ue();  // width in macroblocks
    reader.Ue();  // height in map units
    set.frameMbsOnly = reader.Bit() != 0;
    if (reader.failed()) return false;
    set.log2MaxFrameNum = static_cast<int>(log2MaxFrameNum);
    set.valid = true;
    // Stored only after every field parsed.
    sequenceSets_[id] = set;
    return true;
}

bool H264ReferenceChain::ReadPictureSet(const uint8_t* nal, size_t size) {
    BitReader reader(nal + 1, size - 1);
    const uint32_t id = reader.Ue();
    const uint32_t sequence = reader.Ue();
    // A PPS id beyond the table, or a reference to an SPS id outside it, is ignored.
    if (reader.failed() || id >= pictureSetSequence_.size() || sequence >= sequenceSets_.size()) return false;
    pictureSetSequence_[id] = static_cast<int16_t>(sequence);
    return true;
}

H264ReferenceChain::Verdict H264ReferenceChain::ReadSlice(const uint8_t* nal, size_t size) {
    const bool idr = (nal[0] & 0x1f) == 5;
    // A nonzero nal_ref_idc marks a reference picture; only those move the expected number on.
    const bool reference = ((nal[0] >> 5) & 3) != 0;
    BitReader reader(nal + 1, size - 1);
    reader.Ue();  // first macroblock
    reader.Ue();  // slice type
    const uint32_t pictureSet = reader.Ue();
    // −1 when the PPS is unknown or the header is unreadable.
    const int sequence = !reader.failed() && pictureSet < pictureSetSequence_.size() ? pictureSetSequence_[pictureSet] : -1;
    const SequenceSet* set = sequence >= 0 && sequenceSets_[sequence].valid ? &sequenceSets_[sequence] : nullptr;
    uint32_t frameNum = 0;
    // Judging starts only with a known SPS that forbids gaps.
    bool judged = set != nullptr && !set->gapsAllowed;
    if (set) {
        if (set->separateColourPlane) reader.Bits(2);
        frameNum = reader.Bits(set->log2MaxFrameNum);
        // field_pic_flag exists only when frame_mbs_only is 0.
        if (!set->frameMbsOnly && reader.Bit()) judged = false;  // a field: numbers repeat per field pair
        if (reader.failed()) judged = false;
    }
    // An IDR restarts the chain even with no SPS known, taking frame number 0 then.
    if (idr) {
        started_ = true;
        lastReferenceFrameNum_ = frameNum;
        return Verdict::kKeyFrame;
    }
    // Before the first IDR every slice breaks, so a stream joined midway waits for a key frame.
    if (!started_) return Verdict::kBroken;
    // Without a readable header the decoder itself judges what it gets.
    if (!judged) return Verdict::kComplete;
    // E.g. with 4-bit numbers, after 15 the next expected is 0; a non-reference picture must also
    // carry last + 1 and leaves the last number unchanged.
    const uint32_t expected = (lastReferenceFrameNum_ + 1) & ((1u << set->log2MaxFrameNum) - 1);
    if (frameNum != expected) return Verdict::kBroken;
    if (reference) lastReferenceFrameNum_ = frameNum;
    return Verdict::kComplete;
}

}  // namespace qjwebrtc

// Counts the packets missing between the RTP packets of one stream as a jitter buffer
// hands them on (in order, duplicates and late ones already dropped). Sequence numbers
// wrap at 65536; a number behind the last one means the sender started again.
#pragma once

#include <cstdint>

namespace qjwebrtc {

class RtpSequenceGap {
public:
    // Packets missing right before this one: 0 for the first and for one in order; at
    // least 1 when the stream started again, since nothing says what was lost.
    uint32_t Next(uint16_t sequence) {
        if (!started_) {
            started_ = true;
            last_ = sequence;
            return 0;
        }
        const uint16_t step = static_cast<uint16_t>(sequence - last_);
        if (step == 0) return 0;
        last_ = sequence;
        return step < 0x8000 ? step - 1u : 1u;
    }

private:
    bool started_ = false;
    uint16_t last_ = 0;
};

}  // namespace qjwebrtc

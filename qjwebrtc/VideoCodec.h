// Video codecs a connection may prefer. Four of them fit a 16-byte value that the
// player can pass through a queued Qt call.
#pragma once

#include <cstdint>

namespace qjwebrtc {

enum class VideoCodec : int32_t {
    None = 0,
    H264 = 1,
    VP8 = 2,
    VP9 = 3,
};

}  // namespace qjwebrtc

// One encoded unit on its way to a writer.
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace qjrtc {

// One queued unit: the library's own copy of the bytes and the written duration.
struct QJPacket {
    bool isVideo = false;
    GstBuffer* Data = nullptr;  // owned by whoever holds the packet
    int64_t duration = 0;       // nanoseconds
};

}  // namespace qjrtc

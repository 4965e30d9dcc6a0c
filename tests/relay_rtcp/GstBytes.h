// Moving bytes between GStreamer buffers and exactly sized vectors, so that a read past
// the end of what GStreamer wrote shows up under a memory checker.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <vector>

namespace gstbytes {

inline void EnsureInit() {
    static const bool done = [] {
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)done;
}

inline std::vector<uint8_t> Take(GstBuffer* buffer) {
    GstMapInfo map;
    std::vector<uint8_t> bytes;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        bytes.assign(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
    }
    gst_buffer_unref(buffer);
    return bytes;
}

inline GstBuffer* Wrap(const std::vector<uint8_t>& bytes) {
    EnsureInit();
    return gst_buffer_new_memdup(bytes.data(), bytes.size());
}

}  // namespace gstbytes

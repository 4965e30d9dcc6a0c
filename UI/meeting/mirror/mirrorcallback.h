// What the phone-mirror servers report to their owner (the mirror window). Calls come
// on the servers' own threads: connect and disconnect on the command server's, frames
// on the media server's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mirror {

// Zero bytes that always follow the data of OnMirrorData: H.264 bitstream readers read
// whole words and may look past the end of a packet (FFmpeg asks for 64).
constexpr size_t kMirrorDataPadding = 64;

class MirrorCallback {
public:
    // The reply to an accepted connect request has been sent.
    virtual void OnMirrorConnected(const char* serial, const char* name) = 0;
    // After a disconnect request, or when the command connection of a connected phone
    // closes.
    virtual void OnMirrorDisconnected(const char* serial) = 0;
    // One media frame of an authenticated phone. data is valid only during the call and
    // is followed by kMirrorDataPadding zero bytes.
    virtual void OnMirrorData(const char* serial, const uint8_t* data, int size, bool keyFrame) = 0;

protected:
    ~MirrorCallback() = default;
};

}  // namespace mirror

// Receiver of decoded pictures of a remote video track. OnFrame runs on a library
// thread; the planes are valid only during the call.
#pragma once

#include <cstddef>

#include "I420Frame.h"

namespace qjwebrtc {

class RTCVideoSink {
public:
    RTCVideoSink() = default;
    virtual ~RTCVideoSink();
    virtual void OnFrame(const I420Frame& frame) = 0;

    // Sinks are allocated and freed by the library's allocator, so an object made on
    // one side of the library boundary can be freed on the other.
    static void* operator new(std::size_t size);
    static void operator delete(void* pointer) noexcept;
};

}  // namespace qjwebrtc

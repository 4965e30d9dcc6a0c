/*
 * Out-of-line destructor and class allocators, routing every sink through global new and delete.
 */
#include "RTCVideoSink.h"

#include <new>

namespace qjwebrtc {

RTCVideoSink::~RTCVideoSink() = default;

void* RTCVideoSink::operator new(std::size_t size) { return ::operator new(size); }

void RTCVideoSink::operator delete(void* pointer) noexcept { ::operator delete(pointer); }

}  // namespace qjwebrtc

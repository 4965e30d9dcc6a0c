#include "WakeEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) close(fd_);
}

void WakeEvent::Notify() {
    if (fd_ < 0) return;
    const uint64_t one = 1;
    // A full counter already wakes the reader; nothing is lost when this write fails.
    ssize_t written = write(fd_, &one, sizeof one);
    (void)written;
}

void WakeEvent::Clear() {
    if (fd_ < 0) return;
    uint64_t value = 0;
    ssize_t got = read(fd_, &value, sizeof value);
    (void)got;
}

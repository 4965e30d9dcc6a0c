#include "ViewerIoLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>

#include "TimeUtil.h"

namespace {

constexpr uint64_t kWakeKey = ~0ull;
constexpr int kMaxEvents = 64;

}  // namespace

ViewerIoLoop::ViewerIoLoop(ReadableFunction readable, TickFunction tick, int tickMs)
    : readable_(std::move(readable)), tick_(std::move(tick)), tickMs_(tickMs > 0 ? tickMs : 20) {}

ViewerIoLoop::~ViewerIoLoop() {
    Stop();
    if (wake_ >= 0) close(wake_);
    if (epoll_ >= 0) close(epoll_);
}

bool ViewerIoLoop::Start() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void ViewerIoLoop::Stop() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    uint64_t one = 1;
    if (write(wake_, &one, sizeof one) != sizeof one) {
        // The loop still ends at its next tick.
    }
    thread_.join();
}

bool ViewerIoLoop::Add(int fd, uint32_t id) {
    if (epoll_ < 0 || fd < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
}

void ViewerIoLoop::Run() {
    epoll_event events[kMaxEvents];
    int64_t nextTick = NowMs() + tickMs_;
    while (!stop_.load()) {
        int64_t wait = nextTick - NowMs();
        int count = epoll_wait(epoll_, events, kMaxEvents, wait > 0 ? static_cast<int>(wait) : 0);
        for (int i = 0; i < count && !stop_.load(); ++i) {
            if (events[i].data.u64 == kWakeKey) continue;
            readable_(static_cast<uint32_t>(events[i].data.u64));
        }
        if (NowMs() >= nextTick) {
            tick_();
            nextTick = NowMs() + tickMs_;
        }
    }
}

// The relay's one thread for what viewers send back (connectivity checks, DTLS,
// RTCP) and for their timers: waits on every viewer's socket at once and ticks at a
// fixed period. Sockets are known by the viewer's id, so an event that arrives for
// a viewer just removed finds nobody and is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class ViewerIoLoop {
public:
    using ReadableFunction = std::function<void(uint32_t id)>;
    using TickFunction = std::function<void()>;

    ViewerIoLoop(ReadableFunction readable, TickFunction tick, int tickMs);
    ~ViewerIoLoop();  // stops and joins
    ViewerIoLoop(const ViewerIoLoop&) = delete;
    ViewerIoLoop& operator=(const ViewerIoLoop&) = delete;

    bool Start();
    void Stop();
    // Watches fd for input, reported as id. The socket leaves the loop by itself when
    // it is closed.
    bool Add(int fd, uint32_t id);

private:
    void Run();

    ReadableFunction readable_;
    TickFunction tick_;
    int tickMs_;
    int epoll_ = -1;
    int wake_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

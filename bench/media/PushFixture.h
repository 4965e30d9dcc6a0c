// What the push stream's benchmarks share: moving content over the whole test display,
// the stream's owner as a test stand-in (its offer, its connection, its pictures), and
// a push connected to a loopback relay stand-in in this process.
// Include it last: it brings Xlib, whose macros clash with other headers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackRelay.h"
#include "RTCStream.h"

#include <X11/Xlib.h>

namespace pushbench {

// Moving bars over the whole display, so the encoder sees changing pictures as it does
// with a scrolling document, and every grab is a changed picture.
class MovingContent {
public:
    MovingContent() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, width_, height_, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
        thread_ = std::thread([this] { Run(); });
    }
    ~MovingContent() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    MovingContent(const MovingContent&) = delete;
    MovingContent& operator=(const MovingContent&) = delete;
    bool Ok() const { return display_ != nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    void Run() {
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        for (int step = 0; !stop_; ++step) {
            for (int bar = 0; bar < 32; ++bar) {
                XSetForeground(display_, gc, ((bar * 0x1F3A7Bu) ^ (step * 0x010101u)) & 0xFFFFFF);
                const int y = (bar * height_ / 32 + step * 7) % height_;
                XFillRectangle(display_, window_, gc, (step * 13 + bar * 61) % width_ / 2, y, width_ / 2, height_ / 32);
            }
            XSync(display_, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XFreeGC(display_, gc);
    }
    Display* display_ = nullptr;
    Window window_ = 0;
    int width_ = 0, height_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// The stream's owner: the offer, the connection, the newest picture's size and the
// count of pictures; onPicture (set before the stream starts) sees each one under the lock.
class StreamOwner : public RtcStreamCallback {
public:
    void OnOffer(std::string sdp) override {
        std::lock_guard<std::mutex> guard(lock);
        offer = sdp;
        changed.notify_all();
    }
    void OnConnected() override {
        std::lock_guard<std::mutex> guard(lock);
        connected = true;
        changed.notify_all();
    }
    void OnDisconnected() override {}
    void OnVideoFrame(const I420Frame& frame) override {
        std::lock_guard<std::mutex> guard(lock);
        if (onPicture) onPicture(frame);
        width = frame.width;
        height = frame.height;
        ++pictures;
        changed.notify_all();
    }
    void OnAudio(const float* const*, int) override {}
    void OnSourceStreaming() override {
        std::lock_guard<std::mutex> guard(lock);
        ++sourcesStreaming;
        changed.notify_all();
    }

    // Waits under the lock until done() holds; false when it did not in time.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, done);
    }

    std::mutex lock;
    std::condition_variable changed;
    std::function<void(const I420Frame&)> onPicture;
    std::string offer;
    bool connected = false;
    long pictures = 0;
    long sourcesStreaming = 0;
    int width = 0, height = 0;
};

// Starts the stream on source and connects its push to the relay; an empty text when
// it is connected, else what went wrong.
inline std::string ConnectPush(RTCStream& stream, StreamOwner& owner, qjtest::LoopbackRelay& relay,
                               const ShareSource& source) {
    stream.SetVideoSource(source);
    if (!owner.WaitFor([&] { return !owner.offer.empty(); }, std::chrono::seconds(10))) return "no offer";
    std::string answerEnvelope, answerType, answer;
    relay.AnswerPush(qjtest::LoopbackRelay::WrapEnvelope("offer", owner.offer), &answerEnvelope);
    qjtest::LoopbackRelay::UnwrapEnvelope(answerEnvelope, &answerType, &answer);
    stream.SetRemoteAnswer(answer);
    if (!owner.WaitFor([&] { return owner.connected; }, std::chrono::seconds(20))) return "the push did not connect";
    return std::string();
}

}  // namespace pushbench

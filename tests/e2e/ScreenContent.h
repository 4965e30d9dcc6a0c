// Screen content of a given kind on the test display, for figures that depend on what
// is shared: an override-redirect window over a rectangle of the screen showing a
// detailed picture (blocks of many shades, thin lines like text) that either stays
// still or scrolls diagonally every 40 ms, so that every macroblock changes in every
// captured picture. Drawn by a thread with an X connection of its own; the destructor
// stops and joins it.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "OverlayWindow.h"
#include "Pacer.h"

namespace e2e {

class ScreenContent {
public:
    enum class Motion { kStill, kBusy };

    ScreenContent(int x, int y, int width, int height, Motion motion)
        : x_(x), y_(y), width_(width), height_(height), motion_(motion) {}
    ~ScreenContent() { Stop(); }
    ScreenContent(const ScreenContent&) = delete;
    ScreenContent& operator=(const ScreenContent&) = delete;

    // False when the display cannot be opened. The picture is on the screen on return.
    bool Start() {
        if (!overlay_.Open(x_, y_, width_, height_)) return false;
        display_ = overlay_.display();
        window_ = overlay_.window();
        gc_ = overlay_.gc();
        // Twice as wide and high as the window, so that a scrolling view never runs out.
        source_ = XCreatePixmap(display_, window_, 2 * width_, 2 * height_, overlay_.depth());
        Paint();
        overlay_.MapRaised();
        XCopyArea(display_, source_, window_, gc_, 0, 0, width_, height_, 0, 0);
        XSync(display_, False);
        if (motion_ == Motion::kBusy) {
            running_ = true;
            thread_ = std::thread([this] { Scroll(); });
        }
        return true;
    }

    void Stop() {
        if (thread_.joinable()) {
            running_ = false;
            thread_.join();
        }
        if (display_) {
            XFreePixmap(display_, source_);
            overlay_.Close();
            display_ = nullptr;
        }
    }

private:
    // A fixed pseudo-random picture: the same on every run.
    void Paint() {
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        const int w = 2 * width_, h = 2 * height_;
        XSetForeground(display_, gc_, 0xf0f0f0);
        XFillRectangle(display_, source_, gc_, 0, 0, w, h);
        for (int i = 0; i < 6000; ++i) {
            XSetForeground(display_, gc_, next() & 0xffffff);
            XFillRectangle(display_, source_, gc_, static_cast<int>(next() % w), static_cast<int>(next() % h),
                           8 + next() % 120, 6 + next() % 60);
        }
        // Rows of short dark strokes, the way lines of text look to an encoder.
        XSetForeground(display_, gc_, 0x202020);
        for (int row = 0; row < h; row += 14)
            for (int col = static_cast<int>(next() % 40); col < w; col += 4 + static_cast<int>(next() % 9))
                XFillRectangle(display_, source_, gc_, col, row, 1 + next() % 3, 9);
    }

    void Scroll() {
        int offset = 0;
        qjtest::Pacer pacer(std::chrono::milliseconds(40));
        while (running_) {
            offset = (offset + 7) % (width_ < height_ ? width_ : height_);
            XCopyArea(display_, source_, window_, gc_, offset, offset, width_, height_, 0, 0);
            XFlush(display_);
            pacer.Next();
        }
        XSync(display_, False);
    }

    int x_, y_, width_, height_;
    Motion motion_;
    OverlayWindow overlay_;
    // The overlay's, for brevity while drawing.
    Display* display_ = nullptr;
    Window window_ = 0;
    GC gc_ = nullptr;
    Pixmap source_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace e2e

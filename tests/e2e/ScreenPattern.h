// A known, changing picture on the test display: an override-redirect window over a
// rectangle of the screen, split into four grey quadrants whose order flips every
// kFlipMs, optionally with the host time code along its top edge. Drawn by a thread
// with an X connection of its own; the destructor stops and joins it.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "OverlayWindow.h"
#include "Pacer.h"
#include "ScreenTimeCode.h"

namespace e2e {

class ScreenPattern {
public:
    static constexpr int kFlipMs = 700;
    // Grey levels of the quadrants (top left, top right, bottom left, bottom right) in
    // the first phase; the second phase mirrors them left to right.
    static constexpr int kGrey[4] = {40, 200, 230, 110};

    ScreenPattern(int x, int y, int width, int height, bool timeCode = false)
        : x_(x), y_(y), width_(width), height_(height), timeCode_(timeCode) {}
    ~ScreenPattern() { Stop(); }
    ScreenPattern(const ScreenPattern&) = delete;
    ScreenPattern& operator=(const ScreenPattern&) = delete;

    // False when the display cannot be opened.
    bool Start() {
        if (!overlay_.Open(x_, y_, width_, height_)) return false;
        display_ = overlay_.display();
        window_ = overlay_.window();
        gc_ = overlay_.gc();
        overlay_.MapRaised();
        running_ = true;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Stop() {
        if (thread_.joinable()) {
            running_ = false;
            thread_.join();
        }
        overlay_.Close();
        display_ = nullptr;
    }

    // Studio-range luma of a grey level, as RGB to I420 conversion gives it.
    static int LumaOf(int grey) { return 16 + grey * 219 / 255; }
    // The grey of quadrant q (0 top left .. 3 bottom right) in phase p (0 or 1).
    static int Grey(int phase, int q) { return phase == 0 ? kGrey[q] : kGrey[q ^ 1]; }

    // Which phase a tight luma plane of the pattern shows (measured at the quadrants'
    // centres, away from the time code), or -1 when it shows neither within tolerance.
    static int PhaseOf(const uint8_t* y, int width, int height, int tolerance = 24) {
        for (int phase = 0; phase < 2; ++phase) {
            bool all = true;
            for (int q = 0; q < 4 && all; ++q) {
                const int cx = (q % 2) * width / 2 + width / 4, cy = (q / 2) * height / 2 + height / 4;
                long sum = 0;
                int n = 0;
                for (int dy = -8; dy <= 8; ++dy)
                    for (int dx = -8; dx <= 8; ++dx, ++n) sum += y[static_cast<size_t>(cy + dy) * width + cx + dx];
                all = std::abs(static_cast<int>(sum / n) - LumaOf(Grey(phase, q))) <= tolerance;
            }
            if (all) return phase;
        }
        return -1;
    }

private:
    static unsigned long Pixel(int grey) { return (unsigned long)((grey << 16) | (grey << 8) | grey); }

    // Everything is drawn into a pixmap first and reaches the window in one copy, so a
    // capture never sees half of a change.
    void Run() {
        const Pixmap canvas = XCreatePixmap(display_, window_, width_, height_, DefaultDepth(display_, DefaultScreen(display_)));
        int phase = 0;
        auto flipAt = std::chrono::steady_clock::now();
        qjtest::Pacer pacer(std::chrono::milliseconds(timeCode_ ? 5 : 20));
        while (running_) {
            const auto now = std::chrono::steady_clock::now();
            bool flipped = false;
            if (now >= flipAt) {
                for (int q = 0; q < 4; ++q) {
                    XSetForeground(display_, gc_, Pixel(Grey(phase, q)));
                    XFillRectangle(display_, canvas, gc_, (q % 2) * width_ / 2, (q / 2) * height_ / 2,
                                   width_ - width_ / 2, height_ - height_ / 2);
                }
                phase ^= 1;
                flipAt = now + std::chrono::milliseconds(kFlipMs);
                flipped = true;
            }
            if (timeCode_) {
                const uint32_t code = ScreenTimeCode::NowMs();
                for (int i = 0; i < ScreenTimeCode::kBits + 2; ++i) {
                    XSetForeground(display_, gc_, Pixel(ScreenTimeCode::White(code, i) ? 255 : 0));
                    XFillRectangle(display_, canvas, gc_, i * ScreenTimeCode::kSquare, 0, ScreenTimeCode::kSquare,
                                   ScreenTimeCode::kSquare);
                }
            }
            if (flipped) {
                XCopyArea(display_, canvas, window_, gc_, 0, 0, width_, height_, 0, 0);
                XRaiseWindow(display_, window_);
            } else if (timeCode_) {
                XCopyArea(display_, canvas, window_, gc_, 0, 0, ScreenTimeCode::kWidth, ScreenTimeCode::kSquare, 0, 0);
            }
            XFlush(display_);
            pacer.Next();
        }
        XFreePixmap(display_, canvas);
        XSync(display_, False);
    }

    int x_, y_, width_, height_;
    bool timeCode_;
    OverlayWindow overlay_;
    // The overlay's, for brevity while drawing.
    Display* display_ = nullptr;
    Window window_ = 0;
    GC gc_ = nullptr;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace e2e

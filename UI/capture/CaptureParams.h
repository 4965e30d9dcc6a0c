#pragma once

namespace qjdc {

// What a capturer captures.
struct CaptureParams {
    // Display index as GetScreenIndices lists it, -1 for the whole virtual desktop, or
    // the window handle for a window capturer.
    int source = -1;
    // 0 or 1 both mean BGRA32; anything else is refused.
    int format = 0;
    // Pictures per second; the pacing interval is 1,000,000 / fps microseconds.
    int fps = 30;
    // Rectangle in virtual-desktop coordinates; empty (left >= right or top >= bottom)
    // means the whole source.
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool captureCursor = true;
};

}  // namespace qjdc

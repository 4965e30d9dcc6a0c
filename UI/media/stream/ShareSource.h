// What a hosting session shares: a display (id = display index, -1 the whole desktop),
// a rectangle of the desktop, or one window (id = its handle).
#pragma once

#include <cstdint>

struct ShareSource {
    int id = -1;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool isWindow = false;
    bool captureCursor = true;
    // When the user chose it (NowNs, the monotonic clock; 0 when not chosen by hand): a
    // change of source tells each of its steps' time since then.
    int64_t chosenNs = 0;
};

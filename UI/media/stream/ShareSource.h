// What a hosting session shares: a display (id = display index, -1 the whole desktop),
// a rectangle of the desktop, or one window (id = its handle).
#pragma once

struct ShareSource {
    int id = -1;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool isWindow = false;
    bool captureCursor = true;
};

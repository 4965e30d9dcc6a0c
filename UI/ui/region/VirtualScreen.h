#pragma once

#include <QPointF>
#include <QRect>

// The rectangle of all screens together, and the two units that meet on it.
// Read anew on every call, so a changed layout is seen.
//
// Capture, the shared rectangle and X input count device pixels (on X11 the
// root window's), while Qt's windows and its screen grab take logical ones.
// With Qt's own scaling (QT_SCALE_FACTOR, or high-DPI scaling) a logical
// pixel is devicePixelRatio device pixels; Qt keeps each screen's top-left
// corner at the same numbers in both units and scales from there.
QRect VirtualScreenRect();          // device pixels
QRect VirtualScreenLogicalRect();   // logical pixels
// Device pixels per logical pixel on the primary screen (1 without scaling).
double VirtualScreenRatio();

// A point in device pixels as logical ones, and back, on the screen that
// holds it (the primary one when none does). ToDevice gives Qt's exact
// answer for a window's corner: logical positions are whole, devices ones
// rounded from them.
QPointF DeviceToLogical(const QPointF& device);
QPointF LogicalToDevice(const QPointF& logical);

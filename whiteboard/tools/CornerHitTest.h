#pragma once

#include <QPoint>
#include <QRect>
#include <Qt>

// Which drag a press at a point would start on a frame: a corner within four
// pixels (both bounds inclusive) resizes by it, anywhere else moves the frame.
class CornerHitTest {
public:
    enum Mode { TopLeft = 0, BottomLeft = 1, BottomRight = 2, TopRight = 3, Move = 4 };

    // Corners are tried top-left, top-right, bottom-left, bottom-right; the
    // first hit wins. cursor (optional) receives the matching cursor shape.
    static Mode At(const QRect& frame, const QPoint& p, Qt::CursorShape* cursor = nullptr);
};

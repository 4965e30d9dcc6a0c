#include "CornerHitTest.h"

#include <cstdlib>

namespace {

bool Near(const QPoint& corner, const QPoint& p) {
    return std::abs(p.x() - corner.x()) <= 4 && std::abs(p.y() - corner.y()) <= 4;
}

}  // namespace

CornerHitTest::Mode CornerHitTest::At(const QRect& frame, const QPoint& p, Qt::CursorShape* cursor) {
    struct Candidate {
        QPoint corner;
        Mode mode;
        Qt::CursorShape shape;
    };
    const Candidate candidates[] = {
        {frame.topLeft(), TopLeft, Qt::SizeFDiagCursor},
        {frame.topRight(), TopRight, Qt::SizeBDiagCursor},
        {frame.bottomLeft(), BottomLeft, Qt::SizeBDiagCursor},
        {frame.bottomRight(), BottomRight, Qt::SizeFDiagCursor},
    };
    for (const Candidate& c : candidates) {
        if (Near(c.corner, p)) {
            if (cursor)
                *cursor = c.shape;
            return c.mode;
        }
    }
    if (cursor)
        *cursor = Qt::ArrowCursor;
    return Move;
}

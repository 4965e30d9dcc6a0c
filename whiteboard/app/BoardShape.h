#pragma once

#include <QImage>
#include <QObject>
#include <QRegion>

class QGraphicsView;

// Without a compositing manager the see-through board would cover the
// desktop with black: the board window is cut down to the pixels its
// drawings cover (and the tool bar while it lies inside the board) and cut
// again wherever the board was repainted, so everything else is the real
// desktop, for the teacher and for a capture of the screen alike.
//
// Shapes are drawn without antialiasing meanwhile: a half-covered edge pixel
// cannot be half shown, and kept it would show its colour darkened.
class BoardShape : public QObject {
public:
    explicit BoardShape(QGraphicsView* view);

    // Starts cutting (from a whole new cut) or stops it, giving the window
    // all of itself back.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    // The part of the board (view coordinates) that was just repainted.
    void noteRepainted(const QRegion& region);
    // Everything is cut anew at the next turn of the event loop.
    void invalidateAll();

    // What the window shows now, in its native pixels.
    const QRegion& shown() const { return m_shown; }

private:
    void queueFlush();
    void flush();
    QRect deviceBounds() const;
    QRegion toolsInside() const;
    QRegion drawnIn(const QRect& deviceRect);

    QGraphicsView* m_view;
    bool m_active = false;
    bool m_all = false;
    bool m_queued = false;
    QRegion m_dirty;       // view coordinates
    QRegion m_shown;       // native pixels, as sent to the display
    QRegion m_tools;       // native pixels, last seen
    QImage m_canvas;       // native pixels of the whole board, reused
};

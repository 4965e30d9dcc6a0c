#pragma once

// A bare board view for the tests: it hands left presses, every move and left
// releases to the controller the way the real board view does, then lets the
// scene see the event too.
#include "DrawManagerEx.h"

#include <QGraphicsView>
#include <QMouseEvent>

class BoardTestView : public QGraphicsView {
public:
    BoardTestView()
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        resize(400, 300);
    }

    DrawManagerEx* manager = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (manager && event->button() == Qt::LeftButton)
            manager->slot_mousestate(QStringLiteral("press"), event->pos().x(), event->pos().y());
        QGraphicsView::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (manager)
            manager->slot_mousestate(QStringLiteral("move"), event->pos().x(), event->pos().y());
        QGraphicsView::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (manager && event->button() == Qt::LeftButton)
            manager->slot_mousestate(QStringLiteral("release"), event->pos().x(), event->pos().y());
        QGraphicsView::mouseReleaseEvent(event);
    }
};

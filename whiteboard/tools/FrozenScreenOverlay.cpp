#include "FrozenScreenOverlay.h"

#include <QColor>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QWidget>

#include "OverlayWindow.h"

void FrozenScreenOverlay::Prepare(QWidget* overlay) {
    OverlayWindow::Prepare(overlay, Qt::Tool, true);
}

void FrozenScreenOverlay::ShowOverScreen(QWidget* overlay, bool& grabbed, const std::function<void()>& grab) {
    grabbed = true;
    grab();
    OverlayWindow::ShowCovering(overlay);
}

void FrozenScreenOverlay::AddButtonShadow(QWidget* button) {
    auto* shadow = new QGraphicsDropShadowEffect(button);
    shadow->setOffset(0, 0);
    shadow->setColor(Qt::gray);
    shadow->setBlurRadius(8);
    button->setGraphicsEffect(shadow);
}

void FrozenScreenOverlay::PaintFrame(QPainter& painter, const QRect& region) {
    painter.setPen(QPen(QColor(QStringLiteral("#F5A623")), 3));
    painter.drawRect(region);
    painter.setBrush(Qt::white);
    painter.drawRect(QRect(region.left() - 8, region.top() - 8, 14, 14));
    for (const QPoint& corner : {region.bottomRight(), region.topRight(), region.bottomLeft()}) {
        QRect handle(0, 0, 14, 14);
        handle.moveCenter(corner);
        painter.drawRect(handle);
    }
}

void FrozenScreenOverlay::PaintFrame(QPainter& painter, const QRectF& edges) {
    painter.setPen(QPen(QColor(QStringLiteral("#F5A623")), 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(edges);
    painter.setBrush(Qt::white);
    for (const QPointF& corner : {edges.topLeft(), edges.bottomRight(), edges.topRight(), edges.bottomLeft()}) {
        QRectF handle(0, 0, 14, 14);
        handle.moveCenter(corner);
        painter.drawRect(handle);
    }
}

bool FrozenScreenOverlay::HandleActivation(QWidget* overlay, QEvent* event, bool& grabbed, bool& grabbing,
                                           const std::function<void()>& grab) {
    if (event->type() == QEvent::WindowDeactivate) {
        if (!grabbing)
            grabbed = false;
        return false;
    }
    if (event->type() != QEvent::WindowActivate || grabbed || grabbing)
        return false;
    // The grab lets pending events run while the screen repaints; one of
    // them may delete the overlay, and grabbing with it.
    QPointer<QWidget> alive(overlay);
    grabbing = true;
    overlay->hide();
    grabbed = true;
    grab();
    if (!alive)
        return true;
    overlay->show();
    grabbing = false;
    return true;
}

#include "LoadingSpinner.h"

#include <QPainter>
#include <QTimerEvent>

#include "QssManager.h"

namespace {

constexpr int kSideDesign = 44;
constexpr int kFrameMs = 33;
constexpr int kStepDegrees = 12;
const QColor kTheme(0x22, 0xB5, 0x91);

}  // namespace

LoadingSpinner::LoadingSpinner(QWidget* parent) : QWidget(parent)
{
    const int side = static_cast<int>(kSideDesign * g_dpiScale);
    setFixedSize(side, side);
}

void LoadingSpinner::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const qreal pen = width() / 9.0;
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor pale = kTheme;
    pale.setAlpha(50);
    painter.setPen(QPen(pale, pen, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(ring);
    painter.setPen(QPen(kTheme, pen, Qt::SolidLine, Qt::RoundCap));
    // A quarter and a bit of the ring, clockwise from the current angle.
    painter.drawArc(ring, -angle_ * 16, -100 * 16);
}

void LoadingSpinner::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId_) {
        QWidget::timerEvent(event);
        return;
    }
    angle_ = (angle_ + kStepDegrees) % 360;
    update();
}

void LoadingSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!timerId_)
        timerId_ = startTimer(kFrameMs);
}

void LoadingSpinner::hideEvent(QHideEvent* event)
{
    if (timerId_) {
        killTimer(timerId_);
        timerId_ = 0;
    }
    QWidget::hideEvent(event);
}

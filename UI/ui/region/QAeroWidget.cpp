/*
 * Turns an effect kind into window flags and translucency, and paints the background with the
 * palette's Light colour at fillAlpha_ opacity.
 */
#include "QAeroWidget.h"

#include <QPaintEvent>
#include <QPainter>

QAeroWidget::QAeroWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

void QAeroWidget::SetEffect(int kind)
{
    effect_ = kind;
    if (kind == kFramelessTranslucent)
        setWindowFlags(Qt::FramelessWindowHint);
    if (kind != kNone)
        setAttribute(Qt::WA_TranslucentBackground, true);
}

void QAeroWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    QColor fill = palette().color(QPalette::Light);
    // fillAlpha_ stays 0 here, so the fill is fully transparent, and under DestinationIn it erases
    // what was drawn.
    fill.setAlpha(fillAlpha_);
    // Glass and blur show what lies behind: the window clears itself.
    if (effect_ == kGlass || effect_ == kBlurBehind)
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.fillRect(event->rect(), fill);
}

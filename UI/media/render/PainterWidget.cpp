#include "PainterWidget.h"

#include <QMutexLocker>
#include <QPainter>
#include <QTimerEvent>

#include "libyuv/convert_argb.h"
#include "libyuv/scale_argb.h"

namespace {
constexpr int kRepaintMs = 40;
}

PainterWidget::PainterWidget(QWidget* parent) : QWidget(parent) { timerId_ = startTimer(kRepaintMs); }

PainterWidget::~PainterWidget() {
    if (timerId_) killTimer(timerId_);
}

void PainterWidget::ShowVideoFrame(const I420Frame& frame) {
    QMutexLocker guard(&lock_);
    if (frame.y) {
        const int chromaWidth = (frame.width + 1) / 2;
        if (!frame.u || !frame.v || frame.width <= 0 || frame.height <= 0 || frame.strideY < frame.width ||
            frame.strideU < chromaWidth || frame.strideV < chromaWidth) {
            return;
        }
        if (pending_.width() != frame.width || pending_.height() != frame.height) {
            QImage image(frame.width, frame.height, QImage::Format_ARGB32);
            if (image.isNull()) return;  // out of memory: keep the previous picture
            pending_ = image;
        }
        libyuv::I420ToARGB(frame.y, frame.strideY, frame.u, frame.strideU, frame.v, frame.strideV, pending_.bits(),
                           pending_.bytesPerLine(), frame.width, frame.height);
    } else {
        pending_ = QImage();
    }
    newFrame_.store(true);
}

void PainterWidget::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId_) {
        QWidget::timerEvent(event);
        return;
    }
    if (!isVisible() || !newFrame_.load()) return;
    {
        QMutexLocker guard(&lock_);
        // A deep copy: the producer writes into pending_'s pixels in place.
        shown_ = pending_.copy();
    }
    update();
    newFrame_.store(false);
}

void PainterWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (shown_.isNull() || width() <= 0 || height() <= 0) return;
    const float a = static_cast<float>(shown_.width()) / static_cast<float>(shown_.height());
    const float w = static_cast<float>(width()) / static_cast<float>(height());
    int targetWidth, targetHeight, x, y;
    if (a >= w) {
        targetWidth = width();
        targetHeight = static_cast<int>(width() / a);
        x = 0;
        y = (height() - targetHeight) / 2;
    } else {
        targetHeight = height();
        targetWidth = static_cast<int>(height() * a);
        x = (width() - targetWidth) / 2;
        y = 0;
    }
    if (targetWidth <= 0 || targetHeight <= 0) return;
    QImage scaled(targetWidth, targetHeight, QImage::Format_ARGB32);
    if (scaled.isNull()) return;
    libyuv::ARGBScale(shown_.constBits(), shown_.bytesPerLine(), shown_.width(), shown_.height(), scaled.bits(),
                      scaled.bytesPerLine(), targetWidth, targetHeight, libyuv::kFilterBox);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(x, y, scaled);
}

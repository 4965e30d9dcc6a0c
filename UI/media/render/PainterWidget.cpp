/*
 * Draws the latest 4:2:0 picture in software. Producers store pictures into frames_ and post a
 * repaint. paintEvent takes the newest picture and fits it with PictureRect, and Convert turns it
 * into shown_ at device-pixel size, which is then copied beside black bars. shown_ and fullSize_
 * are reused, and a conversion runs only for a new picture, a new size, or after a failed
 * conversion.
 */
#include "PainterWidget.h"

#include <QPainter>
#include <QPaintEvent>

#include <new>

#include "libyuv/convert_argb.h"
#include "libyuv/scale_argb.h"

PainterWidget::PainterWidget(QWidget* parent) : QWidget(parent), repaint_(this) {
    // paintEvent covers every pixel: nothing below needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

PainterWidget::~PainterWidget() = default;

void PainterWidget::ShowVideoFrame(const I420Frame& frame) {
    if (frames_.Store(frame)) repaint_.Post();
}

bool PainterWidget::ShowPictureOf(VideoFrameBuffer& other) {
    if (!frames_.StoreLatestOf(other)) return false;
    repaint_.Post();
    return true;
}

// E.g. 1920×1080 in an 800×600 view: a ≈ 1.78 ≥ w ≈ 1.33, so the picture is 800×450 at y 75.
// paintEvent calls this only for a non-empty view.
QRect PainterWidget::PictureRect(int pictureWidth, int pictureHeight) const {
    const float a = static_cast<float>(pictureWidth) / static_cast<float>(pictureHeight);
    const float w = static_cast<float>(width()) / static_cast<float>(height());
    if (a >= w) {
        const int targetHeight = static_cast<int>(width() / a);
        return QRect(0, (height() - targetHeight) / 2, width(), targetHeight);
    }
    const int targetWidth = static_cast<int>(height() * a);
    return QRect((width() - targetWidth) / 2, 0, targetWidth, height());
}

// shown_ is reallocated only on a change of size; a null image means there was no memory, and the
// old image stays.
bool PainterWidget::Convert(const I420FrameHeader& frame, const QSize& size) {
    if (shown_.size() != size) {
        QImage image(size, QImage::Format_RGB32);
        if (image.isNull()) return false;
        shown_ = image;
    }
    const int width = static_cast<int>(frame.width), height = static_cast<int>(frame.height);
    const int strideY = static_cast<int>(frame.strideY), strideU = static_cast<int>(frame.strideU),
              strideV = static_cast<int>(frame.strideV);
    // At the picture's own size libyuv writes straight into shown_ and no scaling is needed.
    if (size == QSize(width, height)) {
        libyuv::I420ToARGB(frame.Y, strideY, frame.U, strideU, frame.V, strideV, shown_.bits(), shown_.bytesPerLine(),
                           width, height);
        return true;
    }
    // Converting at full size and box-scaling the ARGB picture is libyuv's fastest
    // road to the shown size, and keeps every chroma sample's weight.
    const size_t fullBytes = static_cast<size_t>(width) * height * 4;
    // The buffer only grows; when growing it fails, this repaint shows black and a later one tries
    // again.
    if (fullSize_.size() < fullBytes) {
        try {
            fullSize_.resize(fullBytes);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    libyuv::I420ToARGB(frame.Y, strideY, frame.U, strideU, frame.V, strideV, fullSize_.data(), width * 4, width,
                       height);
    libyuv::ARGBScale(fullSize_.data(), width * 4, width, height, shown_.bits(), shown_.bytesPerLine(),
                      size.width(), size.height(), libyuv::kFilterBox);
    return true;
}

void PainterWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QRect target;
    {
        bool newFrame = false;
        const I420FrameHeader* frame = frames_.Latest(&newFrame);
        if (frame && width() > 0 && height() > 0) {
            target = PictureRect(static_cast<int>(frame->width), static_cast<int>(frame->height));
            // target is in logical pixels. Scaling it by the device pixel ratio makes shown_ match
            // the screen's pixels, and setDevicePixelRatio lets drawImage place it at the logical
            // size.
            const qreal ratio = devicePixelRatioF();
            const QSize pixels(qRound(target.width() * ratio), qRound(target.height() * ratio));
            if (pixels.isEmpty()) {
                target = QRect();
                shownValid_ = false;
            } else if (newFrame || !shownValid_ || shown_.size() != pixels) {
                shownValid_ = Convert(*frame, pixels);
                shown_.setDevicePixelRatio(ratio);
            }
        } else {
            shownValid_ = false;
        }
    }
    // With nothing valid to show, the whole damaged area turns black.
    if (!shownValid_ || target.isEmpty()) {
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    // The bars only; the picture covers the rest.
    const QRegion bars = QRegion(event->rect()) - QRegion(target);
    for (const QRect& bar : bars) painter.fillRect(bar, Qt::black);
    painter.drawImage(target.topLeft(), shown_);
}

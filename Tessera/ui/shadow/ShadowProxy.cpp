#include "ShadowProxy.h"

#include <QEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include "CompositingManager.h"
#include "TesseraResources.h"

namespace {

constexpr int kShadowWidth = 5;
// The corner pieces reach this far into the body so that the rounded shadow
// meets the edges without a gap.
constexpr int kCornerOverlap = 2;
const QColor kBorderColor(0, 0, 0, 30);
// Ground of the band where nothing can show through it.
const QColor kGroundColor(255, 255, 255);

const char* const kImageNames[] = {
    ":/shadow/shadow_left",      ":/shadow/shadow_right",     ":/shadow/shadow_top",
    ":/shadow/shadow_bottom",    ":/shadow/shadow_left_top",  ":/shadow/shadow_right_top",
    ":/shadow/shadow_left_bottom", ":/shadow/shadow_right_bottom",
};

}  // namespace

ShadowProxy::ShadowProxy(QWidget* window)
    : QObject(window), window(window), shadowSize(kShadowWidth), translucent(CompositingManagerRunning()) {
    RegisterTesseraResources();
    window->installEventFilter(this);
    window->setContentsMargins(kShadowWidth, kShadowWidth, kShadowWidth, kShadowWidth);
    for (const char* name : kImageNames)
        images.append(QPixmap(QString::fromLatin1(name)));
    // Without a compositing manager a translucent band shows as solid black:
    // the band is then painted on an opaque ground of the body's colour.
    if (translucent)
        window->setAttribute(Qt::WA_TranslucentBackground, true);
}

ShadowProxy::~ShadowProxy() {
    // As the window's child we usually go while the window is being
    // destroyed; the filter must not outlive us either way.
    if (window != nullptr)
        window->removeEventFilter(this);
}

void ShadowProxy::setShadowVisible(bool visible) {
    shadowSize = visible ? kShadowWidth : 0;
    window->setContentsMargins(shadowSize, shadowSize, shadowSize, shadowSize);
}

bool ShadowProxy::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint:
        paintShadow();
        break;
    case QEvent::Show:
        window->repaint();
        break;
    case QEvent::WindowStateChange: {
        // Only the plain states switch the band; minimised and full-screen
        // windows (alone or combined) keep what they had.
        const Qt::WindowStates state = window->windowState();
        if (state == Qt::WindowMaximized)
            setShadowVisible(false);
        else if (state == Qt::WindowNoState)
            setShadowVisible(true);
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ShadowProxy::paintShadow() {
    if (window == nullptr)
        return;
    const int w = window->width();
    const int h = window->height();
    const int s = shadowSize;
    const int o = kCornerOverlap;
    const int corner = s + o;

    QPainter painter(window);
    if (!translucent && s > 0) {
        const QRect inner(s, s, w - 2 * s, h - 2 * s);
        const QRegion band = QRegion(0, 0, w, h).subtracted(QRegion(inner));
        for (const QRect& r : band)
            painter.fillRect(r, kGroundColor);
    }
    painter.drawPixmap(QRect(0, 0, corner, corner), images[LeftTop]);
    painter.drawPixmap(QRect(w - corner, 0, corner, corner), images[RightTop]);
    painter.drawPixmap(QRect(0, h - corner, corner, corner), images[LeftBottom]);
    painter.drawPixmap(QRect(w - corner, h - corner, corner, corner), images[RightBottom]);

    const QSize sideSize(s, h - 2 * s - 2 * o);
    const QSize spanSize(w - 2 * s - 2 * o, s);
    auto edge = [&](ImageIndex index, const QSize& size) {
        if (images[index].isNull() || size.isEmpty())
            return QPixmap();
        return images[index].scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    };
    painter.drawPixmap(0, corner, edge(Left, sideSize));
    painter.drawPixmap(w - s, corner, edge(Right, sideSize));
    painter.drawPixmap(corner, 0, edge(Top, spanSize));
    painter.drawPixmap(corner, h - s, edge(Bottom, spanSize));

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(kBorderColor);
    painter.setBrush(Qt::white);
    painter.drawRect(s, s, w - 2 * s, h - 2 * s);
}

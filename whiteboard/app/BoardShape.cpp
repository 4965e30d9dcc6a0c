#include "BoardShape.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QTimer>
#include <QVector>
#include <QWidget>
#include <cmath>

#include "BoundingShape.h"

namespace {

// Shapes are drawn without antialiasing while the board is cut, so a pixel
// is either drawn (opaque) or not; the text item's nearly invisible backing
// and the eraser's trail stay below this.
constexpr int kDrawnAlpha = 128;

// Rects of the pixels of image inside area whose alpha reaches kDrawnAlpha,
// one row high each, in the y-then-x order QRegion::setRects wants.
QRegion OpaqueRows(const QImage& image, const QRect& area) {
    QVector<QRect> rows;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x = area.left();
        while (x <= area.right()) {
            while (x <= area.right() && qAlpha(line[x]) < kDrawnAlpha)
                ++x;
            const int start = x;
            while (x <= area.right() && qAlpha(line[x]) >= kDrawnAlpha)
                ++x;
            if (x > start)
                rows.append(QRect(start, y, x - start, 1));
        }
    }
    QRegion region;
    if (!rows.isEmpty())
        region.setRects(rows.constData(), rows.size());
    return region;
}

QRect ToDevice(const QRect& logical, qreal ratio) {
    return QRectF(logical.x() * ratio, logical.y() * ratio, logical.width() * ratio, logical.height() * ratio)
        .toAlignedRect();
}

}  // namespace

BoardShape::BoardShape(QGraphicsView* view) : QObject(view), m_view(view) {}

void BoardShape::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    m_dirty = QRegion();
    m_tools = QRegion();
    if (!active) {
        m_shown = QRegion();
        m_canvas = QImage();
        if (m_view->testAttribute(Qt::WA_WState_Created))
            BoundingShape::Reset(m_view->winId());
        return;
    }
    // Nothing shows until the first cut: no black flash of the whole board.
    m_shown = QRegion();
    BoundingShape::Set(m_view->winId(), {});
    invalidateAll();
}

void BoardShape::noteRepainted(const QRegion& region) {
    if (!m_active)
        return;
    m_dirty += region;
    queueFlush();
}

void BoardShape::invalidateAll() {
    if (!m_active)
        return;
    m_all = true;
    queueFlush();
}

void BoardShape::queueFlush() {
    if (m_queued)
        return;
    m_queued = true;
    // After the repaint that reported the change: one cut for all the
    // repaints of this turn of the event loop.
    QTimer::singleShot(0, this, [this] {
        m_queued = false;
        flush();
    });
}

QRect BoardShape::deviceBounds() const {
    return ToDevice(m_view->rect(), m_view->devicePixelRatioF());
}

QRegion BoardShape::toolsInside() const {
    // A tool bar laid into the board is part of the board's window.
    QRegion tools;
    const qreal ratio = m_view->devicePixelRatioF();
    for (QObject* child : m_view->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow() || widget == m_view->viewport() || !widget->isVisible() ||
            widget->objectName().startsWith(QLatin1String("qt_scrollarea")))
            continue;
        tools += ToDevice(widget->geometry(), ratio);
    }
    return tools;
}

QRegion BoardShape::drawnIn(const QRect& area) {
    QGraphicsScene* scene = m_view->scene();
    QPainter painter(&m_canvas);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(area, Qt::transparent);
    if (scene) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHints(m_view->renderHints());
        painter.setClipRect(area);
        const qreal ratio = m_view->devicePixelRatioF();
        const QRectF logical(area.x() / ratio, area.y() / ratio, area.width() / ratio, area.height() / ratio);
        // The board shows its scene unscaled from the top left; the exact
        // (fractional) logical rectangle keeps scene pixels on native ones.
        const QRectF source = logical.translated(m_view->mapToScene(QPoint(0, 0)));
        scene->render(&painter, QRectF(area), source, Qt::IgnoreAspectRatio);
    }
    painter.end();
    return OpaqueRows(m_canvas, area);
}

void BoardShape::flush() {
    if (!m_active || !m_view->testAttribute(Qt::WA_WState_Created))
        return;
    const QRect bounds = deviceBounds();
    if (m_canvas.size() != bounds.size()) {
        m_canvas = QImage(bounds.size(), QImage::Format_ARGB32_Premultiplied);
        m_canvas.fill(Qt::transparent);
        m_all = true;
    }
    const qreal ratio = m_view->devicePixelRatioF();
    const QRegion tools = toolsInside();

    // What changed: the repainted parts (a pixel more each way for edges
    // that land between device pixels) and where the tools came or went.
    QRegion changed;
    if (m_all) {
        changed = bounds;
    } else {
        for (const QRect& r : m_dirty)
            changed += ToDevice(r, ratio).adjusted(-1, -1, 1, 1);
        changed += tools.xored(m_tools);
        changed &= bounds;
    }
    m_all = false;
    m_dirty = QRegion();
    m_tools = tools;
    if (changed.isEmpty())
        return;

    QRegion wanted;
    // Few rectangles: each drawn on its own; many: their bounds at once.
    if (changed.rectCount() > 16)
        changed = changed.boundingRect();
    for (const QRect& area : changed)
        wanted += drawnIn(area);
    wanted += tools & changed;

    const QRegion had = m_shown & changed;
    const QRegion added = wanted - had;
    const QRegion removed = had - wanted;
    const WId window = m_view->winId();
    if (!removed.isEmpty())
        BoundingShape::Remove(window, QVector<QRect>(removed.begin(), removed.end()));
    if (!added.isEmpty())
        BoundingShape::Add(window, QVector<QRect>(added.begin(), added.end()));
    m_shown = (m_shown - changed) | wanted;
}

#include "CLineItem.h"

#include <QPainter>
#include <cmath>

namespace {

bool endsDiffer(const QPointF& a, const QPointF& b)
{
    return std::abs(a.x() - b.x()) > 1e-12 || std::abs(a.y() - b.y()) > 1e-12;
}

// Orders a symmetric pair so the outline is the same whichever way the arrow points.
void orderPair(QPointF& first, QPointF& second)
{
    if (second.x() < first.x() || (second.x() == first.x() && second.y() < first.y()))
        std::swap(first, second);
}

}  // namespace

CLineItem::CLineItem(const QPointF& start, const QPointF& end, QGraphicsItem* parent)
    : QGraphicsItem(parent), m_start(start), m_end(end)
{
}

CLineItem::~CLineItem() = default;

void CLineItem::setHeadSize(int size)
{
    prepareGeometryChange();
    m_headSize = size;
}

void CLineItem::setColor(const QColor& color)
{
    m_color = color;
    update();
}

QPainterPath CLineItem::arrowPath() const
{
    const double side = m_headSize;
    const double headHeight = std::sqrt(3.0) / 2.0 * side;

    QPointF baseCentre;
    QPointF normal;
    if (endsDiffer(m_start, m_end)) {
        const QPointF along = m_start - m_end;
        const double length = std::hypot(along.x(), along.y());
        const QPointF unit = along / length;
        baseCentre = m_end + headHeight * unit;
        normal = QPointF(-unit.y(), unit.x());
    } else {
        baseCentre = m_end - QPointF(0.0, headHeight);
        normal = QPointF(1.0, 0.0);
    }

    QPointF a1 = baseCentre + (side / 4.0) * normal;
    QPointF a2 = baseCentre - (side / 4.0) * normal;
    QPointF b1 = baseCentre + (side / 2.0) * normal;
    QPointF b2 = baseCentre - (side / 2.0) * normal;
    orderPair(a1, a2);
    orderPair(b1, b2);

    QPainterPath path(m_start);
    path.lineTo(a1);
    path.lineTo(b1);
    path.lineTo(m_end);
    path.lineTo(b2);
    path.lineTo(a2);
    path.lineTo(m_start);
    return path;
}

QRectF CLineItem::boundingRect() const
{
    return arrowPath().controlPointRect();
}

void CLineItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    QPen pen = painter->pen();
    pen.setWidth(3);
    pen.setColor(m_color);
    painter->setPen(pen);
    if (!endsDiffer(m_start, m_end))
        return;
    painter->fillPath(arrowPath(), QBrush(m_color, Qt::SolidPattern));
}

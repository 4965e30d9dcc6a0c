#pragma once

#include <QColor>
#include <QGraphicsItem>
#include <QPainterPath>
#include <QPointF>

// An arrow from a tail point to a tip: a filled wedge shaft widening to the
// base of an equilateral head.
class CLineItem : public QGraphicsItem {
public:
    CLineItem(const QPointF& start, const QPointF& end, QGraphicsItem* parent = nullptr);
    ~CLineItem() override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    void setHeadSize(int size);
    void setColor(const QColor& color);

    QPointF start() const { return m_start; }
    QPointF end() const { return m_end; }
    double headSize() const { return m_headSize; }
    QColor color() const { return m_color; }
    // The outline that paint fills.
    QPainterPath arrowPath() const;

private:
    QPointF m_start;
    QPointF m_end;
    double m_headSize = 10.0;
    QColor m_color;
};

#include "EraseItem.h"

#include <QPainter>

EraseItem::EraseItem(QGraphicsItem* parent) : QGraphicsLineItem(parent) {}

EraseItem::~EraseItem() = default;

void EraseItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    painter->setCompositionMode(QPainter::CompositionMode_SourceOut);
    QGraphicsLineItem::paint(painter, option, widget);
}

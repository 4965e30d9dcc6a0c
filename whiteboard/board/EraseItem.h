#pragma once

#include <QGraphicsLineItem>

// An eraser segment: its pen cuts through whatever the board drew below it.
class EraseItem : public QGraphicsLineItem {
public:
    explicit EraseItem(QGraphicsItem* parent = nullptr);
    ~EraseItem() override;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
};

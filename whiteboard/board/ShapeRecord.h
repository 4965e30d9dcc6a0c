#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QGraphicsItem;

// One entry of the board history. Copies share the scene item; the item
// belongs to the scene, never to a record.
struct ShapeRecord {
    // "curve", "rect", "line", "ellipse", "text", "arrow" or "erase"; "clear"
    // for the step that emptied the board
    QString figure;
    int x1 = 0;
    int x2 = 0;
    int y1 = 0;
    int y2 = 0;
    int width = 1;
    QString text;
    QColor color;
    QGraphicsItem* item = nullptr;
    int isStart = 1;  // 1 opens a stroke; 0 continues a pen or eraser trail
    // "clear" only: the items it took off the board (shown again by its undo).
    QList<QGraphicsItem*> cleared;
};

#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include "ShapeRecord.h"

class QGraphicsItem;
class QGraphicsScene;
class QGraphicsView;

// The board model: current drawing settings and the stroke history.
// Records 0..index are on the board; the records after index are the redo tail.
class DrawState {
public:
    DrawState();

    // Appends a record (dropping the redo tail) and shows its item.
    void pushShape(ShapeRecord record);
    // Takes back the record the previous mouse event of a drag pushed.
    void popShape();
    // Hides the last shown stroke.
    void undo();
    // Shows the next hidden stroke.
    void redo();
    // Forgets every record; the items are left to the scene.
    void clearShapes();
    // Takes everything shown off the board as one step that undo brings
    // back; nothing happens when nothing shows.
    void clearBoard();
    // Drops every record that shows the given item, before the item goes away.
    void forgetItem(QGraphicsItem* item);

    QGraphicsScene* scene = nullptr;
    QGraphicsView* view = nullptr;
    QList<ShapeRecord> shapes;
    QString figure = QStringLiteral("curve");
    QString mouseState;
    int width = 1;
    QColor color = QColor(Qt::red);
    int index = -1;

private:
    void removeLastRecord();
    // Puts a record's effect on the board (shown) or takes it back.
    static void apply(const ShapeRecord& record, bool shown);
};

#include "DrawState.h"

#include <QGraphicsItem>
#include <QGraphicsScene>

DrawState::DrawState() = default;

void DrawState::removeLastRecord()
{
    QGraphicsItem* item = shapes.last().item;
    shapes.removeLast();
    // Nothing refers to a dropped record's item any more; freeing it keeps a
    // long rubber-band drag from piling up one dead item per mouse move.
    if (item) {
        if (item->scene())
            item->scene()->removeItem(item);
        delete item;
    }
}

void DrawState::apply(const ShapeRecord& record, bool shown)
{
    if (record.figure == QLatin1String("clear")) {
        for (QGraphicsItem* item : record.cleared)
            item->setVisible(!shown);
        return;
    }
    if (record.item)
        record.item->setVisible(shown);
}

void DrawState::pushShape(ShapeRecord record)
{
    while (index < shapes.size() - 1)
        removeLastRecord();
    shapes.append(record);
    if (record.item) {
        if (scene && !scene->items().contains(record.item))
            scene->addItem(record.item);
        record.item->show();
    }
    ++index;
}

void DrawState::popShape()
{
    if (shapes.isEmpty() || index < 0 || index >= shapes.size()) {
        index = -1;
        return;
    }
    // The drag pushed the last record; an undo in the middle of the drag can
    // have moved index below it, and then the shown record at index must stay.
    const bool lastWasShown = index == shapes.size() - 1;
    removeLastRecord();
    if (lastWasShown)
        --index;
}

void DrawState::undo()
{
    if (shapes.isEmpty() || index == -1) {
        index = -1;
        return;
    }
    while (index >= 0) {
        const ShapeRecord& record = shapes.at(index);
        apply(record, false);
        --index;
        if (record.isStart == 1)
            break;
    }
}

void DrawState::redo()
{
    if (shapes.isEmpty()) {
        index = -1;
        return;
    }
    if (index + 1 >= shapes.size())
        return;
    for (;;) {
        ++index;
        const ShapeRecord& record = shapes.at(index);
        apply(record, true);
        if (record.isStart == 1) {
            if (record.figure == QLatin1String("erase") || record.figure == QLatin1String("curve")) {
                while (index < shapes.size() - 1) {
                    ++index;
                    const ShapeRecord& next = shapes.at(index);
                    if (next.isStart == 1) {
                        --index;
                        break;
                    }
                    if (next.item)
                        next.item->show();
                }
            }
            return;
        }
        if (index >= shapes.size() - 1)
            return;
    }
}

void DrawState::clearShapes()
{
    shapes.clear();
    index = -1;
}

void DrawState::clearBoard()
{
    ShapeRecord clear;
    clear.figure = QStringLiteral("clear");
    for (int i = 0; i <= index && i < shapes.size(); ++i) {
        const ShapeRecord& record = shapes.at(i);
        if (record.figure == QLatin1String("clear")) {
            // An earlier clear's items are off the board already.
            continue;
        }
        if (record.item && record.item->isVisible() && !clear.cleared.contains(record.item))
            clear.cleared.append(record.item);
    }
    if (clear.cleared.isEmpty())
        return;
    pushShape(clear);
    apply(clear, true);
}

void DrawState::forgetItem(QGraphicsItem* item)
{
    for (ShapeRecord& record : shapes)
        record.cleared.removeAll(item);
    for (int i = shapes.size() - 1; i >= 0; --i) {
        if (shapes.at(i).item != item)
            continue;
        shapes.removeAt(i);
        if (i <= index)
            --index;
    }
}

#include "textItemchange.h"

#include <QDebug>
#include <QPainter>
#include <QTextCursor>

bool g_textEditable = false;

textItemchange::textItemchange(QGraphicsItem* parent) : QGraphicsTextItem(parent) {}

textItemchange::~textItemchange() = default;

void textItemchange::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    // An all but invisible backing keeps the text's box hit-testable on the
    // see-through board, where a fully transparent pixel lets the mouse pass.
    painter->fillRect(boundingRect(), QColor(0, 0, 0, 1));
    QGraphicsTextItem::paint(painter, option, widget);
}

void textItemchange::focusInEvent(QFocusEvent* event)
{
    qDebug() << "文本获得焦点";
    if (g_textEditable)
        setTextInteractionFlags(Qt::TextEditorInteraction);
    QGraphicsTextItem::focusInEvent(event);
}

void textItemchange::focusOutEvent(QFocusEvent* event)
{
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFlag(QGraphicsItem::ItemIsMovable, false);
    setFlag(QGraphicsItem::ItemIsSelectable, false);
    setSelected(false);
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    setTextCursor(cursor);
    qDebug() << "文本失去焦点";
    QGraphicsTextItem::focusOutEvent(event);
}

void textItemchange::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    if (textInteractionFlags() == Qt::NoTextInteraction && g_textEditable) {
        setTextInteractionFlags(Qt::TextEditorInteraction);
        setFocus(Qt::MouseFocusReason);
    }
    QGraphicsTextItem::mouseDoubleClickEvent(event);
}

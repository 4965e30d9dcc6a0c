#pragma once

#include <QGraphicsTextItem>

// Whether focus and a double-click may make a fixed text editable again; the
// board view sets it while the text tool is chosen.
extern bool g_textEditable;

// A text on the board: editable once made, fixed after it loses the focus.
class textItemchange : public QGraphicsTextItem {
    Q_OBJECT
public:
    explicit textItemchange(QGraphicsItem* parent = nullptr);
    ~textItemchange() override;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
};

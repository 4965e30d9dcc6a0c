#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "ShapeRecord.h"

class DrawState;
class QGraphicsView;
class textItemchange;

// Turns the board view's mouse states into scene items and history records,
// and carries out the tool bar's settings, undo, redo and clear.
class DrawManagerEx : public QObject {
    Q_OBJECT
public:
    // The board view shows the controller's scene; any QGraphicsView works.
    explicit DrawManagerEx(QGraphicsView* view);
    ~DrawManagerEx() override;

    DrawState* drawState() const { return m_drawState.get(); }
    int fontSize() const { return m_fontSize; }
    bool isPressed() const { return m_pressed; }
    // Whether the board shows anything drawn: strokes, shapes or text that no
    // undo or clear has taken off it.
    bool hasDrawings() const;

signals:
    void sg_exitchoose();
    void sg_cursor(QString cursor);
    void sg_widstayontop();

public slots:
    void slot_mousestate(QString state, int x, int y);
    void slot_figure(QString name);
    void slot_color(QString name);
    void slot_width(int width);
    void slot_clear();
    void slot_undo();
    void slot_redo();
    void editorLostFocus(textItemchange* item);
    void slot_changeFontSize(int size);

private:
    ShapeRecord* currentRecord(bool fresh);
    void dispatchShape(ShapeRecord* record);
    void installFreshScene();
    void endTextEditing();
    textItemchange* createTextItem(const ShapeRecord& record);

    std::unique_ptr<DrawState> m_drawState;
    bool m_pressed = false;
    int m_fontSize = 14;
    std::unique_ptr<ShapeRecord> m_currentRecord;
};

#pragma once

#include <QGraphicsView>
#include <QString>
#include <memory>

class BoardDialogs;
class BoardHotKeys;
class BoardShape;
class CtrlForm;
class DrawManagerEx;

namespace qj {

// The board: a see-through, stay-on-top full-screen window showing the
// drawing scene. In choose mode the pointer passes through it to the desktop.
class GraphicsView : public QGraphicsView {
    Q_OBJECT
public:
    GraphicsView(bool catchClicks, QWidget* parent = nullptr);
    ~GraphicsView() override;

    void setToolBar(CtrlForm* bar);
    void showBoard(CtrlForm* bar);
    // Shows the board again after Escape hid it; nothing when it shows.
    void restoreBoard();
    // Puts the tool bar and every other window floating over the board back
    // above it.
    void raiseToolsAbove();
    void applyBackground(bool catchClicks);
    // Cut down to the drawings or whole, as whether a compositing manager
    // runs now asks; a desktop may start or stop one at any time.
    void updateDesktopMode();

    DrawManagerEx* drawManager() const { return m_drawManager.get(); }
    BoardHotKeys* hotKeys() const { return m_hotKeys; }
    BoardDialogs* dialogs() const { return m_dialogs; }
    bool isClickThrough() const { return m_clickThrough; }
    // Cuts the board down to its drawings while no compositing manager runs.
    BoardShape* boardShape() const { return m_shape; }
    // True while the board holds the pointer for drawing (cut board only).
    bool holdsPointer() const { return m_pointerHeld; }

signals:
    void sg_pos(int x, int y);
    void sg_state(QString mouse_state, int x, int y);

private slots:
    void slot_enable(bool enable);
    void slot_choose();
    void slot_test();
    void slot_timer();
    void slot_shortcut();
    void slot_cursor(QString cursor);
    void slot_showmin();
    void slot_widstayontop();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Ctrl+Z and Ctrl+Y are held only while the board shows and takes the pointer.
    void updateHistoryKeys();
    // A text item has the focus and takes typed keys.
    bool editingText() const;
    // A cut board takes the pointer everywhere while it draws.
    void updatePointerCatch();

    CtrlForm* m_toolBar = nullptr;
    std::unique_ptr<DrawManagerEx> m_drawManager;
    BoardHotKeys* m_hotKeys = nullptr;
    BoardDialogs* m_dialogs = nullptr;
    bool m_clickThrough = false;
    BoardShape* m_shape = nullptr;
    bool m_pointerHeld = false;
};

}  // namespace qj

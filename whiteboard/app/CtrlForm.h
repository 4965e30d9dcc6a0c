#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "BoardTools.h"

class CloseBoardQuestion;
class FontSizeMenu;
class PopupMenuWdiget;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QToolButton;
class SizeMenu;
class ZoomWidget;
class screenShotWidget;

namespace qj {
class GraphicsView;
}

// The whiteboard's floating tool bar. It owns the board view, its wiring, the
// pop-up menus, the magnifier and screenshot windows, and the liveness tick.
class CtrlForm : public QWidget {
    Q_OBJECT
public:
    explicit CtrlForm(QWidget* parent = nullptr);
    ~CtrlForm() override;

    void clickChooseButton();
    void showBoardFullScreen();
    BoardFigure currentFigure() const;

    qj::GraphicsView* view() const { return m_view.get(); }
    QButtonGroup* figureGroup() const { return m_figure_group; }
    QButtonGroup* colorGroup() const { return m_colorGroup; }
    ZoomWidget* zoomWidget() const { return m_zoomWidget; }
    screenShotWidget* screenShot() const { return m_screenShotWidget; }
    BoardTool toolType() const { return m_toolType; }
    bool chooseMode() const { return m_chooseMode; }
    // The question asked on closing a board with drawings, while it is open.
    CloseBoardQuestion* closeQuestion() const { return m_closeQuestion; }

    // Closing with the drawings kept: the board, this bar and every other
    // window of the whiteboard go off the screen as they are, and come back
    // with bringBack (the next time the board is opened).
    void putAway();
    void bringBack();
    bool isPutAway() const { return m_putAway; }

signals:
    void sg_figure(QString name);
    void sg_width(int width);
    void sg_undo();
    void sg_redo();
    void sg_clear();
    void sg_color(QString name);
    void sg_start(bool start);
    void sg_choose();
    void sg_test();
    void sg_timer();
    void sg_short();
    void sg_showmin();
    void sg_changeFontSize(int size);

public slots:
    void slot_command(int, QString cmd);
    void slot_zoom();
    void slot_screen();
    void toolmenuShow();
    void fontSizeMenuShow();

private slots:
    void on_toolButton_undo_clicked();
    void on_toolButton_redo_clicked();
    void on_toolButton_clear_clicked();
    void slot_figure(QAbstractButton* btn);
    void slot_width(int width);
    void slot_color(QAbstractButton* btn);
    void on_toolButton_zoom_clicked();
    void slot_shortcutsetup();
    void slot_zoomexit();
    void slot_screenexit();
    void slot_screencutfin();
    void slot_shotsaved(QString path);
    void on_toolButton_close_clicked();
    void on_toolButton_size_clicked();
    void changeToolType(int type);
    void clickTextButton();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void BuildForm();
    QToolButton* AddToolButton(const char* name, const QString& tip, const QString& text, bool checkable);
    void StyleToolButton(QToolButton* button, const char* normal, const char* hover);
    void OpenZoom();
    void DropClosedZoom();
    void OpenScreenShot();
    // Closes the magnifier and the screenshot tool, whichever is open.
    void CloseTools();
    void placePopupUnderButton(QWidget* menu, QWidget* anchor, int width, int height);

    QFrame* m_frame = nullptr;
    QButtonGroup* m_figure_group = nullptr;
    QButtonGroup* m_colorGroup = nullptr;
    // The board this bar drives; the bar makes it, and deleting the bar
    // deletes it (and nothing else may).
    std::unique_ptr<qj::GraphicsView> m_view;
    int m_liveTimerId = 0;
    bool m_chooseMode = false;
    ZoomWidget* m_zoomWidget = nullptr;
    screenShotWidget* m_screenShotWidget = nullptr;
    QPoint m_dragOffset;
    bool m_dragging = false;
    int m_pressScreen = 0;
    BoardTool m_toolType = BoardTool::Magnifier;
    CloseBoardQuestion* m_closeQuestion = nullptr;
    bool m_putAway = false;
    QList<QPointer<QWidget>> m_putAwayWindows;
    PopupMenuWdiget* m_toolMenu = nullptr;
    SizeMenu* m_sizeMenu = nullptr;
    FontSizeMenu* m_fontSizeMenu = nullptr;
};

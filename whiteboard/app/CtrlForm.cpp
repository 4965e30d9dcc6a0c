/*
 * Builds the floating tool bar from tables of figure buttons, colour boxes, pen widths and tool
 * looks, and turns its clicks into signals for the board. The constructor lays out the bar, makes
 * the board view, groups buttons by their BoardFigure and BoardInk ids, and starts a one-second
 * tick that ends the application once the launch marker is invalid. The tool button starts the
 * magnifier, timer or screenshot picked from its menu. Close either exits, asks the close
 * question, or puts every window away until bringBack. A bar dropped on another screen moves the
 * board there.
 */
#include "CtrlForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QTimerEvent>
#include <QToolButton>

#include "AppStyle.h"
#include "BoardTools.h"
#include "CloseBoardQuestion.h"
#include "DrawManagerEx.h"
#include "GraphicsView.h"
#include "LaunchMarker.h"
#include "ShotSavedNotice.h"
#include "ZoomWidget.h"
#include "screenShotWidget.h"
#ifdef QJ_HAVE_WB_MENUS
#include "FontSizeMenu.h"
#include "PopupMenuWdiget.h"
#include "SizeMenu.h"
#endif

namespace {

// The button's text, once it is grouped, is the figure name that slot_figure sends; the tip's
// first word is only its label in the layout.
struct FigureButton {
    const char* name;
    BoardFigure id;
    const char* tip;
    const char* figure;  // null: the choose button keeps its label
};

// BuildForm adds the buttons in this order, so this is their order on the bar, left to right.
const FigureButton kFigures[] = {
    {"toolButton_choose", BoardFigure::Choose, "选择", nullptr},
    {"toolButton_pen", BoardFigure::Pen, "铅笔", "curve"},
    {"toolButton_rect", BoardFigure::Rect, "矩形", "rect"},
    {"toolButton_line", BoardFigure::Line, "直线", "line"},
    {"toolButton_ellipse", BoardFigure::Ellipse, "画圆", "ellipse"},
    {"toolButton_arrow", BoardFigure::Arrow, "箭头", "arrow"},
    {"toolButton_text", BoardFigure::Text, "文字,单击右键可选大小", "text"},
    {"toolButton_erase", BoardFigure::Erase, "橡皮", "erase"},
};

// row and column place the box in the two-row colour grid; the colour string becomes the box's
// text, which slot_color sends as the ink.
struct ColorBox {
    const char* name;
    BoardInk id;
    int row;
    int column;
    const char* color;
    const char* tip;
};

const ColorBox kColors[] = {
    {"checkBox_black", BoardInk::Black, 0, 0, "#000000", "黑色"},
    {"checkBox_blue", BoardInk::Blue, 0, 1, "#0000ff", "蓝色"},
    {"checkBox_red", BoardInk::Red, 0, 2, "#ff0000", "红色"},
    {"checkBox_white", BoardInk::White, 1, 0, "#ffffff", "白色"},
    {"checkBox_green", BoardInk::Green, 1, 1, "#4df013", "绿色"},
    {"checkBox_yellow", BoardInk::Yellow, 1, 2, "#fff11d", "黄色"},
};

// The pen widths the size menu offers, each with the look of the size button.
struct PenWidth {
    int width;
    const char* image;
};

// slot_width looks the width from the size menu up here; a width missing from the list leaves the
// button's look unchanged but is still sent on.
const PenWidth kPenWidths[] = {
    {1, ":/image/tool_cuxi_mini.png"},
    {3, ":/image/tool_cuxi_mid.png"},
    {6, ":/image/tool_cuxi_big.png"},
};

// The looks of the tool button for each tool it can start.
struct ToolLook {
    BoardTool tool;
    const char* normal;
    const char* pressed;
};

// Settings has no entry: changeToolType deals with it before it looks here.
const ToolLook kToolLooks[] = {
    {BoardTool::Magnifier, ":/image/tool_fangdajing_default_d.png", ":/image/tool_fangdajing_press_p.png"},
    {BoardTool::Timer, ":/image/tool_time_default_d.png", ":/image/tool_time_press_p.png"},
    {BoardTool::Screenshot, ":/image/tool_jieping_default_d.png", ":/image/tool_jieping_press_p.png"},
};

// A tip without a comma is used whole as the label.
QString FigureLabel(const char* tip) {
    // The label is the tool tip's first word ("文字,单击..." shows "文字").
    return QString::fromUtf8(tip).section(QLatin1Char(','), 0, 0);
}

#ifdef QJ_HAVE_WB_MENUS
// With the menus library the menu is itself a widget and goes straight to placePopupUnderButton.
template <class Menu>
QWidget* MenuWidget(Menu* menu) {
    return menu;
}
#else
// Without the menus library the menu pointers stay null and nothing opens.
template <class Menu>
QWidget* MenuWidget(Menu*) {
    return nullptr;
}
#endif

// A thin grey upright bar that sits between groups of buttons.
QWidget* Separator(QWidget* parent, const char* name) {
    auto* sep = new QWidget(parent);
    sep->setObjectName(QLatin1String(name));
    sep->setFixedSize(1, 30);
    sep->setStyleSheet(QStringLiteral("background: rgb(236, 236, 236);"));
    return sep;
}

}  // namespace

// BuildForm has to run first: everything below finds the buttons by object name with findChild,
// which would return null before they exist.
CtrlForm::CtrlForm(QWidget* parent) : QWidget(parent) {
    BuildForm();

    // The board has no Qt parent; only m_view owns it, and it is handed this bar.
    m_view = std::make_unique<qj::GraphicsView>(true, nullptr);
    m_view->setToolBar(this);

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);
    // The bar floats past the window manager, which never makes it the active
    // window; Qt shows tool-tips only in the active window unless told so.
    setAttribute(Qt::WA_AlwaysShowToolTips);

    m_figure_group = new QButtonGroup(this);
    m_figure_group->setExclusive(true);
    for (const FigureButton& f : kFigures) {
        auto* button = findChild<QToolButton*>(QLatin1String(f.name));
        if (f.figure)
            button->setText(QLatin1String(f.figure));
        m_figure_group->addButton(button, GroupId(f.id));
    }
    // setChecked does not emit buttonClicked, so starting with pen and red sends no sg_figure or
    // sg_color.
    findChild<QToolButton*>(QStringLiteral("toolButton_pen"))->setChecked(true);
    connect(m_figure_group, SIGNAL(buttonClicked(QAbstractButton*)), this, SLOT(slot_figure(QAbstractButton*)));

    m_colorGroup = new QButtonGroup(this);
    m_colorGroup->setExclusive(true);
    for (const ColorBox& c : kColors) {
        auto* box = findChild<QCheckBox*>(QLatin1String(c.name));
        box->setText(QLatin1String(c.color));
        m_colorGroup->addButton(box, GroupId(c.id));
    }
    findChild<QCheckBox*>(QStringLiteral("checkBox_red"))->setChecked(true);
    connect(m_colorGroup, SIGNAL(buttonClicked(QAbstractButton*)), this, SLOT(slot_color(QAbstractButton*)));

    // The board's native window is made now, sized to its screen but not yet
    // mapped: showing and at once hiding it races with the window manager,
    // which can leave the later show unmapped for good.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        m_view->setGeometry(screen->geometry());
    m_view->winId();

    // Ticks once a second; timerEvent tells this timer apart by its id.
    m_liveTimerId = startTimer(1000, Qt::CoarseTimer);

    // Every tool button except close gives up keyboard focus, so clicking one leaves the focus
    // where it was.
    for (QToolButton* button : findChildren<QToolButton*>()) {
        if (button->objectName() != QLatin1String("toolButton_close"))
            button->setFocusPolicy(Qt::NoFocus);
    }
    // These three buttons open their menus on a right press, which eventFilter catches.
    findChild<QToolButton*>(QStringLiteral("toolButton_zoom"))->installEventFilter(this);
    findChild<QToolButton*>(QStringLiteral("toolButton_text"))->installEventFilter(this);
    findChild<QToolButton*>(QStringLiteral("toolButton_size"))->installEventFilter(this);

#ifdef QJ_HAVE_WB_MENUS
    m_toolMenu = new PopupMenuWdiget(this);
    m_sizeMenu = new SizeMenu(this);
    m_fontSizeMenu = new FontSizeMenu(this);
    connect(m_toolMenu, SIGNAL(sg_buttonType(int)), this, SLOT(changeToolType(int)));
    connect(m_sizeMenu, SIGNAL(sg_sizeChange(int)), this, SLOT(slot_width(int)));
    connect(m_fontSizeMenu, SIGNAL(sg_fontSize(int)), this, SIGNAL(sg_changeFontSize(int)));
    // A chosen font size is sent on and also clicks the text button, so choosing a size also
    // selects the text figure.
    connect(m_fontSizeMenu, SIGNAL(sg_fontSize(int)), this, SLOT(clickTextButton()));
#endif
}

CtrlForm::~CtrlForm() {
    // The board holds the bar as its child (laid into it, or floating as its
    // child window): the bar leaves it first, or the board would delete the
    // bar again in the middle of the bar's own end.
    if (parentWidget() == m_view.get())
        setParent(nullptr);
    // The view is deleted only after it no longer parents the bar, and before the bar's own
    // children go.
    m_view.reset();
}

// Lays the bar out in one row: figures, size, colours, undo and redo, clear, then the tool,
// more-tools and close buttons, with separators between the groups.
void CtrlForm::BuildForm() {
    setObjectName(QStringLiteral("CtrlForm"));
    setWindowTitle(tr("画板工具"));
    resize(848, 72);
    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_4"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("frame_iback"));
    m_frame->setFrameShape(QFrame::NoFrame);
    m_frame->setMidLineWidth(1);
    outer->addWidget(m_frame, 0, 0);
    auto* inner = new QGridLayout(m_frame);
    inner->setObjectName(QStringLiteral("gridLayout_3"));
    inner->setSpacing(0);
    inner->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout_2"));
    row->setSpacing(8);
    inner->addLayout(row, 0, 0);

    auto* figures = new QHBoxLayout;
    figures->setObjectName(QStringLiteral("horizontalLayout"));
    figures->setSpacing(8);
    figures->setContentsMargins(6, 0, 0, 0);
    for (const FigureButton& f : kFigures)
        figures->addWidget(AddToolButton(f.name, QString::fromUtf8(f.tip), FigureLabel(f.tip), true));
    row->addLayout(figures);

    row->addWidget(Separator(m_frame, "widget_sp1"));
    row->addWidget(AddToolButton("toolButton_size", tr("画笔尺寸"), tr("粗细"), false));
    row->addWidget(Separator(m_frame, "widget_sp2"));

    auto* colors = new QGridLayout;
    colors->setObjectName(QStringLiteral("gridLayout"));
    colors->setHorizontalSpacing(6);
    colors->setVerticalSpacing(0);
    for (const ColorBox& c : kColors) {
        auto* box = new QCheckBox(m_frame);
        box->setObjectName(QLatin1String(c.name));
        box->setToolTip(tr("画笔颜色：%1").arg(QString::fromUtf8(c.tip)));
        colors->addWidget(box, c.row, c.column);
    }
    row->addLayout(colors);

    row->addWidget(Separator(m_frame, "widget_sp3"));
    auto* history = new QHBoxLayout;
    history->setObjectName(QStringLiteral("horizontalLayout_4"));
    history->setSpacing(8);
    history->addWidget(AddToolButton("toolButton_undo", tr("撤销"), tr("撤消"), false));
    history->addWidget(AddToolButton("toolButton_redo", tr("重做"), tr("重做"), false));
    row->addLayout(history);

    row->addWidget(Separator(m_frame, "widget_sp4"));
    auto* clear = new QHBoxLayout;
    clear->setObjectName(QStringLiteral("horizontalLayout_5"));
    clear->setSpacing(8);
    clear->addWidget(AddToolButton("toolButton_clear", tr("清空"), tr("清空"), false));
    row->addLayout(clear);

    row->addWidget(Separator(m_frame, "widget_3"));
    auto* tools = new QHBoxLayout;
    tools->setObjectName(QStringLiteral("horizontalLayout_7"));
    tools->setSpacing(8);
    tools->setContentsMargins(0, 0, 10, 0);
    tools->addWidget(AddToolButton("toolButton_zoom", tr("当前工具（右键或点右侧箭头可换成截图、放大镜、计时器、设置）"),
                                   tr("放大镜"), false));
    // The other tools, one left click away: the same menu as a right click on the tool.
    QToolButton* more = AddToolButton("toolButton_tools_more", tr("更多工具：截图、放大镜、计时器、设置"), QString(), false);
    more->setArrowType(Qt::DownArrow);
    // An empty style sheet removes the transparent background set by AddToolButton, so the arrow
    // keeps the default look.
    more->setStyleSheet(QString());
    connect(more, &QToolButton::clicked, this, &CtrlForm::toolmenuShow);
    tools->addWidget(more);
    tools->addWidget(AddToolButton("toolButton_close", tr("关闭画板"), tr("关闭"), false));
    row->addLayout(tools);

    // connectSlotsByName ties each on_<name>_clicked slot to the button of that name, so renaming
    // a button above quietly cuts its slot off.
    QMetaObject::connectSlotsByName(this);
}

QToolButton* CtrlForm::AddToolButton(const char* name, const QString& tip, const QString& text, bool checkable) {
    auto* button = new QToolButton(m_frame);
    button->setObjectName(QLatin1String(name));
    if (!tip.isEmpty())
        button->setToolTip(tip);
    button->setText(text);
    button->setCheckable(checkable);
    button->setStyleSheet(QStringLiteral("QToolButton { background: transparent; }"));
    return button;
}

// Replaces the button's whole style sheet: the first image fills the button, the text turns
// transparent, and hover and press show the second image.
void CtrlForm::StyleToolButton(QToolButton* button, const char* normal, const char* hover) {
    button->setStyleSheet(QStringLiteral("QToolButton{border-image: url(%1); color: transparent;}"
                                         "QToolButton:hover{border-image: url(%2);}"
                                         "QToolButton:pressed{border-image: url(%2);}")
                              .arg(QLatin1String(normal), QLatin1String(hover)));
}

void CtrlForm::clickChooseButton() {
    // click() goes through the group's buttonClicked, so this acts like the teacher pressing
    // choose: slot_figure runs and sg_choose is emitted.
    m_figure_group->button(GroupId(BoardFigure::Choose))->click();
}

void CtrlForm::showBoardFullScreen() {
    m_view->showBoard(this);
}

BoardFigure CtrlForm::currentFigure() const {
    return static_cast<BoardFigure>(m_figure_group->checkedId());
}

void CtrlForm::slot_command(int, QString) {}

void CtrlForm::on_toolButton_undo_clicked() {
    emit sg_undo();
}

void CtrlForm::on_toolButton_redo_clicked() {
    emit sg_redo();
}

void CtrlForm::on_toolButton_clear_clicked() {
    emit sg_clear();
}

void CtrlForm::slot_shortcutsetup() {
    emit sg_short();
}

// Each click on choose emits sg_choose again. The first other figure picked after that emits
// sg_test once, then sg_figure with the button's text.
void CtrlForm::slot_figure(QAbstractButton* btn) {
    setFocus(Qt::OtherFocusReason);
    // A board hidden by Escape comes back with the next choice on the bar.
    m_view->restoreBoard();
    if (btn == m_figure_group->button(GroupId(BoardFigure::Choose))) {
        emit sg_choose();
        m_chooseMode = true;
        return;
    }
    if (m_chooseMode) {
        emit sg_test();
        m_chooseMode = false;
    }
    emit sg_figure(btn->text());
}

void CtrlForm::slot_color(QAbstractButton* btn) {
    emit sg_color(btn->text());
}

// Pen widths in the table are distinct, so at most one entry restyles the size button.
void CtrlForm::slot_width(int width) {
    auto* size = findChild<QToolButton*>(QStringLiteral("toolButton_size"));
    for (const PenWidth& pen : kPenWidths) {
        if (pen.width == width)
            StyleToolButton(size, pen.image, ":/image/tool_cuxi_press.png");
    }
    emit sg_width(width);
}

void CtrlForm::clickTextButton() {
    findChild<QToolButton*>(QStringLiteral("toolButton_text"))->click();
}

// type is the tool menu's row number and is compared with the BoardTool ids.
void CtrlForm::changeToolType(int type) {
    if (type == GroupId(BoardTool::Settings)) {
        // The settings entry opens the settings window and leaves the tool
        // button as it is.
        slot_shortcutsetup();
        return;
    }
    const ToolLook* look = nullptr;
    for (const ToolLook& candidate : kToolLooks) {
        if (GroupId(candidate.tool) == type)
            look = &candidate;
    }
    // A number the menu never sends changes nothing.
    if (!look)
        return;
    StyleToolButton(findChild<QToolButton*>(QStringLiteral("toolButton_zoom")), look->normal, look->pressed);
    m_toolType = look->tool;
    // The chosen tool starts 200 ms later, as if the tool button were clicked; with this as
    // context the call is dropped if the bar is gone by then.
    QTimer::singleShot(200, this, [this] { on_toolButton_zoom_clicked(); });
}

// A new magnifier each time; the bar filters its events so the Show handling in eventFilter can
// lift the bar over it, and its sg_exit ends it through slot_zoomexit.
void CtrlForm::OpenZoom() {
    m_zoomWidget = new ZoomWidget(this);
    m_zoomWidget->installEventFilter(this);
    m_zoomWidget->showOverScreen();
    connect(m_zoomWidget, SIGNAL(sg_exit()), this, SLOT(slot_zoomexit()));
}

// Three connections: its exit ends it, a finished cut returns to choose mode, and a saved shot
// shows the notice.
void CtrlForm::OpenScreenShot() {
    m_screenShotWidget = new screenShotWidget(this);
    m_screenShotWidget->installEventFilter(this);
    m_screenShotWidget->showOverScreen();
    connect(m_screenShotWidget, SIGNAL(sg_screenexit()), this, SLOT(slot_screenexit()));
    connect(m_screenShotWidget, SIGNAL(sg_transtochoose()), this, SLOT(slot_screencutfin()));
    connect(m_screenShotWidget, SIGNAL(sg_saved(QString)), this, SLOT(slot_shotsaved(QString)));
}

void CtrlForm::CloseTools() {
    // Each one goes as its own close button sends it.
    DropClosedZoom();
    if (m_zoomWidget) {
        m_zoomWidget->close();
        // close alone leaves the pointer set; the exit slot schedules the deletion and clears it,
        // so a new one can open later.
        slot_zoomexit();
    }
    if (m_screenShotWidget) {
        m_screenShotWidget->close();
        slot_screenexit();
    }
}

void CtrlForm::DropClosedZoom() {
    // Escape closes the magnifier without telling the bar; a closed one must
    // not keep the button and the hot key from opening a new one.
    if (m_zoomWidget && !m_zoomWidget->isVisible()) {
        m_zoomWidget->deleteLater();
        m_zoomWidget = nullptr;
    }
}

// m_toolType is only ever set from kToolLooks, so the Settings case is not reached from the menu.
// Magnifier and screenshot each keep at most one window open.
void CtrlForm::on_toolButton_zoom_clicked() {
    switch (m_toolType) {
    case BoardTool::Magnifier:
        DropClosedZoom();
        if (!m_zoomWidget)
            OpenZoom();
        break;
    case BoardTool::Timer:
        emit sg_timer();
        break;
    case BoardTool::Screenshot:
        if (!m_screenShotWidget)
            OpenScreenShot();
        break;
    case BoardTool::Settings:
        break;
    }
}

// A toggle: an open magnifier is deleted at once; a closed or missing one is replaced by a new
// one.
void CtrlForm::slot_zoom() {
    DropClosedZoom();
    if (m_zoomWidget) {
        delete m_zoomWidget;
        m_zoomWidget = nullptr;
    } else {
        OpenZoom();
    }
}

void CtrlForm::slot_screen() {
    if (!m_screenShotWidget)
        OpenScreenShot();
}

void CtrlForm::slot_zoomexit() {
    if (m_zoomWidget) {
        // The magnifier reports its end from inside its own handler.
        m_zoomWidget->deleteLater();
        m_zoomWidget = nullptr;
    }
}

// The window is deleted once control returns to the event loop, and the pointer is cleared now so
// a new screenshot can open.
void CtrlForm::slot_screenexit() {
    if (m_screenShotWidget) {
        m_screenShotWidget->deleteLater();
        m_screenShotWidget = nullptr;
    }
}

// A finished cut puts the board back into choose mode through the choose button itself.
void CtrlForm::slot_screencutfin() {
    clickChooseButton();
}

void CtrlForm::slot_shotsaved(QString path) {
    // Under the bar, right-aligned with it, where the teacher's eyes are.
    const QRect bar = frameGeometry();
    // The point is the bar's bottom-right corner, moved down by 8 px scaled for DPI; at a scale of
    // 1.5 that is 12 px.
    ShotSavedNotice::showFor(path, QPoint(bar.right(), bar.bottom() + qRound(8 * dpiScaleFactor())));
}

void CtrlForm::on_toolButton_close_clicked() {
    // The magnifier and the screenshot go with the board, or out of the question's way.
    CloseTools();
    // No draw manager, or nothing drawn: there is nothing to keep, so the application exits
    // without asking.
    if (!m_view->drawManager() || !m_view->drawManager()->hasDrawings()) {
        QCoreApplication::exit(0);
        return;
    }
    // A second close while the question is open only raises it.
    if (m_closeQuestion) {
        m_closeQuestion->raise();
        return;
    }
    // The question deletes itself on close, so the handler clears the pointer first; Cancel does
    // nothing else and the board stays as it is.
    m_closeQuestion = new CloseBoardQuestion(nullptr);
    connect(m_closeQuestion, &CloseBoardQuestion::answered, this, [this](int answer) {
        m_closeQuestion = nullptr;
        if (answer == CloseBoardQuestion::kKeep)
            putAway();
        else if (answer == CloseBoardQuestion::kDiscard)
            QCoreApplication::exit(0);
    });
    // The question goes on the screen under the board's centre, else on the primary screen, else
    // in the board's own rectangle.
    QScreen* screen = QGuiApplication::screenAt(m_view->geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    m_closeQuestion->ask(screen ? screen->geometry() : m_view->geometry());
}

// A second call does nothing. It remembers only the top-level windows visible now, leaving out the
// bar, the board, pop-ups and tool tips, so bringBack shows exactly those again.
void CtrlForm::putAway() {
    if (m_putAway)
        return;
    m_putAway = true;
    m_putAwayWindows.clear();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == this || window == m_view.get() || !window->isVisible() || window->windowType() == Qt::Popup ||
            window->windowType() == Qt::ToolTip)
            continue;
        m_putAwayWindows.append(window);
        window->hide();
    }
    // The board lets go of the pointer and the hot keys it held for drawing.
    emit sg_showmin();
    hide();
}

void CtrlForm::bringBack() {
    if (!m_putAway)
        return;
    m_putAway = false;
    show();
    m_view->restoreBoard();
    // The windows are held as QPointer, so one deleted while away is skipped.
    for (const QPointer<QWidget>& window : m_putAwayWindows)
        if (window)
            window->show();
    m_putAwayWindows.clear();
    // Last of all the bar and the tool windows are lifted over the board, which has just come
    // back.
    m_view->raiseToolsAbove();
}

// Sizes the menu in scaled pixels and centres it 4 px below the anchor. If it would run past the
// bottom of the screen it starts on, it goes 4 px above instead. For example, width 150 at scale 1
// and an anchor centred at global x 400 give x 325.
void CtrlForm::placePopupUnderButton(QWidget* menu, QWidget* anchor, int width, int height) {
    // A null menu, as happens without the menus library, opens nothing.
    if (!menu || !anchor)
        return;
    const double f = dpiScaleFactor();
    const int w = qRound(width * f);
    const int h = qRound(height * f);
    menu->setFixedSize(w, h);
    const QRect frame = anchor->frameGeometry();
    // Frame geometry is in the coordinates of the button's parent.
    QWidget* base = anchor->parentWidget() ? anchor->parentWidget() : anchor;
    QPoint below = base->mapToGlobal(QPoint(qRound((frame.left() + frame.right()) / 2.0), frame.bottom()));
    int x = below.x() - w / 2;
    int y = below.y() + 4;
    QScreen* screen = QGuiApplication::screenAt(QPoint(x, y));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen && screen->geometry().bottom() < y + h) {
        const QPoint above = base->mapToGlobal(QPoint(qRound((frame.left() + frame.right()) / 2.0), frame.top()));
        x = above.x() - w / 2;
        y = above.y() - 4 - h;
    }
    menu->move(x, y);
    menu->show();
}

void CtrlForm::toolmenuShow() {
    // Three tools and the settings entry, 50 px each.
    placePopupUnderButton(MenuWidget(m_toolMenu), findChild<QToolButton*>(QStringLiteral("toolButton_zoom")), 150,
                          200);
}

void CtrlForm::fontSizeMenuShow() {
    placePopupUnderButton(MenuWidget(m_fontSizeMenu), findChild<QToolButton*>(QStringLiteral("toolButton_text")),
                          114, 191);
}

void CtrlForm::on_toolButton_size_clicked() {
    placePopupUnderButton(MenuWidget(m_sizeMenu), findChild<QToolButton*>(QStringLiteral("toolButton_size")), 90,
                          120);
}

// After the tool windows only the three buttons remain as watched objects; a right press on the
// zoom or text button opens its menu and anything else opens the size menu. Returning true
// swallows the press so the button is never pressed; left presses pass through.
bool CtrlForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched && (watched == m_zoomWidget || watched == m_screenShotWidget)) {
        // A tool that covers the screen shows (again after each fresh picture) above
        // everything: the bar goes back over it, once the tool's window is mapped.
        if (event->type() == QEvent::Show)
            QTimer::singleShot(0, this, [this] { m_view->raiseToolsAbove(); });
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        qDebug() << "捕捉右键";
        if (watched->objectName() == QLatin1String("toolButton_zoom"))
            toolmenuShow();
        else if (watched->objectName() == QLatin1String("toolButton_text"))
            fontSizeMenuShow();
        else
            on_toolButton_size_clicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Events from any other timer are dropped here, not passed on. An invalid launch marker ends the
// application; otherwise a visible board updates its desktop mode each second.
void CtrlForm::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_liveTimerId)
        return;
    if (!launchMarkerValid()) {
        QCoreApplication::exit(0);
        return;
    }
    if (m_view->isVisible())
        m_view->updateDesktopMode();
}

void CtrlForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The offset is measured from the bar's centre, and the move handler places the centre, so
        // the bar keeps its grip point while dragged.
        m_dragOffset = event->globalPos() - frameGeometry().center();
        m_dragging = true;
        QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
        // indexOf gives -1 when no screen lies under the centre.
        m_pressScreen = QGuiApplication::screens().indexOf(screen);
    }
    QWidget::mousePressEvent(event);
}

void CtrlForm::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging) {
        QRect r = frameGeometry();
        r.moveCenter(event->globalPos() - m_dragOffset);
        move(r.topLeft());
    }
    QWidget::mouseMoveEvent(event);
}

void CtrlForm::mouseReleaseEvent(QMouseEvent* event) {
    m_dragging = false;
    const QList<QScreen*> screens = QGuiApplication::screens();
    // With two or more screens, a bar dropped on another screen than the one at press moves the
    // board to cover that screen; with a single screen the board stays where it is.
    if (screens.size() >= 2) {
        QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
        const int now = screens.indexOf(screen);
        if (screen && now != m_pressScreen)
            m_view->setGeometry(screen->geometry());
    }
    QWidget::mouseReleaseEvent(event);
}

#include "GraphicsView.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGraphicsTextItem>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTimer>
#include <QPixmap>
#include <QVBoxLayout>
#include <functional>

#include "BoardDialogs.h"
#include "BoardHotKeys.h"
#include "BoardShape.h"
#include "BoundingShape.h"
#include "CompositingManager.h"
#include "CtrlForm.h"
#include "DrawManagerEx.h"
#include "GlobalShortcut.h"
#include "InputPassThrough.h"
#include "OverlayWindow.h"
#include "PointerCatch.h"
#include "WhiteboardIniFile.h"
#include "ZoomWidget.h"
#include "screenShotWidget.h"
#include "textItemchange.h"

namespace qj {

namespace {

// A pop-up of ours takes the pointer over while it is open and lets it go
// when it closes; the board holding it for drawing takes it back then.
class PopupWatch : public QObject {
public:
    PopupWatch(QObject* parent, std::function<void()> closed) : QObject(parent), m_closed(std::move(closed)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->windowType() == Qt::Popup)
            QTimer::singleShot(0, this, m_closed);
        return false;
    }

private:
    std::function<void()> m_closed;
};

}  // namespace

GraphicsView::GraphicsView(bool catchClicks, QWidget* parent) : QGraphicsView(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Outside the window manager's care: no frame of it ever surrounds the
    // board or takes its clicks, and it never raises the board over the bar.
    OverlayWindow::Prepare(this, Qt::Tool);
    setWindowState(Qt::WindowFullScreen);
    // Board coordinates are view coordinates: no frame, the scene's origin
    // at the top left, and the scene as large as the board (resizeEvent).
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWindowTitle(tr("画板"));

    applyBackground(catchClicks);
    m_clickThrough = false;

    WhiteboardIniFile::FillDefaults();

    setAutoFillBackground(true);

    m_drawManager = std::make_unique<DrawManagerEx>(this);
    connect(m_drawManager.get(), SIGNAL(sg_cursor(QString)), this, SLOT(slot_cursor(QString)));
    connect(m_drawManager.get(), SIGNAL(sg_widstayontop()), this, SLOT(slot_widstayontop()));

    m_hotKeys = new BoardHotKeys(this);
    m_dialogs = new BoardDialogs(this, m_hotKeys);
    connect(m_hotKeys->timer(), &GlobalShortcut::activated, m_dialogs, &BoardDialogs::toggleTimer);
    // Undo and redo are held only while the board takes the pointer
    // (updateHistoryKeys).
    connect(m_hotKeys->undo(), SIGNAL(activated()), m_drawManager.get(), SLOT(slot_undo()));
    connect(m_hotKeys->redo(), SIGNAL(activated()), m_drawManager.get(), SLOT(slot_redo()));

    setOptimizationFlag(QGraphicsView::IndirectPainting);
    installEventFilter(this);
    slot_cursor(QStringLiteral("curve"));

    m_shape = new BoardShape(this);
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(new PopupWatch(this, [this] { updatePointerCatch(); }));
}

GraphicsView::~GraphicsView() {
    // The scene goes before the view; the controller detaches it from us.
    m_drawManager.reset();
}

void GraphicsView::applyBackground(bool catchClicks) {
    QPalette pal = palette();
    QColor color(0, 0, 0);
    color.setAlphaF(catchClicks ? 0.005 : 0.0);
    pal.setBrush(QPalette::All, backgroundRole(), QBrush(color));
    setPalette(pal);
    repaint();
}

void GraphicsView::setToolBar(CtrlForm* bar) {
    if (!m_toolBar && bar) {
        m_toolBar = bar;
        DrawManagerEx* dm = m_drawManager.get();
        connect(bar, SIGNAL(sg_figure(QString)), dm, SLOT(slot_figure(QString)));
        connect(bar, SIGNAL(sg_width(int)), dm, SLOT(slot_width(int)));
        connect(bar, SIGNAL(sg_undo()), dm, SLOT(slot_undo()));
        connect(bar, SIGNAL(sg_redo()), dm, SLOT(slot_redo()));
        connect(bar, SIGNAL(sg_clear()), dm, SLOT(slot_clear()));
        connect(bar, SIGNAL(sg_color(QString)), dm, SLOT(slot_color(QString)));
        connect(bar, SIGNAL(sg_changeFontSize(int)), dm, SLOT(slot_changeFontSize(int)));
        connect(bar, SIGNAL(sg_choose()), this, SLOT(slot_choose()));
        connect(bar, SIGNAL(sg_test()), this, SLOT(slot_test()));
        connect(bar, SIGNAL(sg_timer()), this, SLOT(slot_timer()));
        connect(bar, SIGNAL(sg_short()), this, SLOT(slot_shortcut()));
        connect(bar, SIGNAL(sg_showmin()), this, SLOT(slot_showmin()));
        connect(m_hotKeys->zoom(), SIGNAL(activated()), bar, SLOT(slot_zoom()));
        connect(m_hotKeys->screen(), SIGNAL(activated()), bar, SLOT(slot_screen()));
    }
    if (!bar)
        return;
    delete layout();
    bar->setParent(this);
    auto* column = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(bar);
    row->addSpacing(50);
    column->addLayout(row);
    column->addStretch();
}

void GraphicsView::showBoard(CtrlForm*) {
    // Without the window manager the full-screen state sizes nothing: the
    // board covers the screen it is on by its geometry.
    QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    OverlayWindow::ShowCovering(this, screen);
    updateDesktopMode();
    raise();
    raiseToolsAbove();
    updateHistoryKeys();
    updatePointerCatch();
}

void GraphicsView::restoreBoard() {
    if (!isVisible())
        showBoard(m_toolBar);
}

void GraphicsView::raiseToolsAbove() {
    // The tools that cover the whole screen with its frozen picture (magnifier,
    // screenshot) first, then the bar, whose buttons must work over them (a picture
    // of the bar under a click does nothing), then every other window of ours that
    // floats over the board, each keeping its place among the others.
    QWidget* covering[2] = {};
    if (m_toolBar) {
        covering[0] = m_toolBar->zoomWidget();
        covering[1] = m_toolBar->screenShot();
    }
    for (QWidget* window : covering)
        if (window && window->isVisible())
            window->raise();
    if (m_toolBar && m_toolBar->isWindow() && m_toolBar->isVisible())
        m_toolBar->raise();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == this || window == m_toolBar || window == covering[0] || window == covering[1] ||
            !window->isVisible())
            continue;
        if (window->windowFlags() & Qt::BypassWindowManagerHint && window->windowType() != Qt::Popup)
            window->raise();
    }
}

void GraphicsView::updateHistoryKeys() {
    m_hotKeys->setDrawing(isVisible() && !m_clickThrough);
}

void GraphicsView::updateDesktopMode() {
    const bool cut = !CompositingManagerRunning() && BoundingShape::Supported();
    if (cut == m_shape->isActive()) {
        // Another program may have held the pointer when the board asked.
        if (!m_pointerHeld)
            updatePointerCatch();
        return;
    }
    // A cut board shows a pixel whole or not at all: no half-covered edges.
    setRenderHint(QPainter::Antialiasing, !cut);
    setRenderHint(QPainter::TextAntialiasing, !cut);
    m_shape->setActive(cut);
    viewport()->update();
    updatePointerCatch();
}

void GraphicsView::updatePointerCatch() {
    // Cut down to its drawings the board would get the pointer only over
    // them; while it draws it holds the pointer instead, and the windows of
    // this program still get theirs.
    const bool want = m_shape->isActive() && isVisible() && !m_clickThrough;
    if (want) {
        m_pointerHeld = PointerCatch::Hold(winId());
    } else if (m_pointerHeld) {
        PointerCatch::Release();
        m_pointerHeld = false;
    }
}

void GraphicsView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    // A scene smaller than the board would be centred in it and every shape
    // would land away from the pointer.
    if (scene())
        scene()->setSceneRect(QRectF(QPointF(0, 0), QSizeF(viewport()->size())));
    m_shape->invalidateAll();
}

void GraphicsView::paintEvent(QPaintEvent* event) {
    QGraphicsView::paintEvent(event);
    m_shape->noteRepainted(event->region());
}

void GraphicsView::slot_enable(bool enable) {
    applyBackground(enable);
}

void GraphicsView::slot_choose() {
    setAttribute(Qt::WA_AlwaysStackOnTop);
    InputPassThrough::Set(winId(), true);
    m_clickThrough = true;
    if (m_toolBar) {
        if (!m_toolBar->isWindow()) {
            // The bar becomes a window of its own where it sat in the board.
            if (layout())
                layout()->activate();
            const QPoint place = mapToGlobal(m_toolBar->pos());
            OverlayWindow::Prepare(m_toolBar, Qt::Tool);
            m_toolBar->move(place);
        }
        m_toolBar->show();
        m_toolBar->raise();
    }
    restoreBoard();
    updateHistoryKeys();
    updatePointerCatch();
}

void GraphicsView::slot_test() {
    InputPassThrough::Set(winId(), false);
    m_clickThrough = false;
    restoreBoard();
    updateHistoryKeys();
    updatePointerCatch();
    viewport()->update();
    update();
}

void GraphicsView::slot_timer() {
    m_dialogs->toggleTimer();
}

void GraphicsView::slot_shortcut() {
    m_dialogs->openSettings();
}

void GraphicsView::slot_cursor(QString cursor) {
    if (cursor == QLatin1String("normal")) {
        setCursor(Qt::ArrowCursor);
    } else if (cursor == QLatin1String("erase")) {
        QPixmap pix = QPixmap(QStringLiteral(":/image/erase.png")).scaled(40, 40, Qt::KeepAspectRatio, Qt::FastTransformation);
        setCursor(QCursor(pix, pix.width() / 2, pix.height() / 2));
    } else if (cursor == QLatin1String("curve")) {
        QPixmap pix = QPixmap(QStringLiteral(":/image/pencil.png")).scaled(64, 64, Qt::KeepAspectRatio, Qt::FastTransformation);
        setCursor(QCursor(pix, pix.width() / 2, pix.height() / 2));
    }
}

void GraphicsView::slot_showmin() {
    // No window manager lists the board to bring it back, so it is hidden
    // instead; the tool bar stays, and its next choice shows the board again.
    hide();
    updateHistoryKeys();
    updatePointerCatch();
}

void GraphicsView::slot_widstayontop() {
    setAttribute(Qt::WA_AlwaysStackOnTop);
}

bool GraphicsView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            slot_showmin();
            return true;
        }
        if (key->key() == Qt::Key_Delete) {
            // While a text is being written Delete belongs to the text.
            if (editingText())
                return QGraphicsView::eventFilter(watched, event);
            if (m_drawManager)
                m_drawManager->slot_clear();
            return true;
        }
        qDebug() << key->key();
    }
    return QGraphicsView::eventFilter(watched, event);
}

bool GraphicsView::editingText() const {
    auto* text = scene() ? dynamic_cast<QGraphicsTextItem*>(scene()->focusItem()) : nullptr;
    return text && (text->textInteractionFlags() & Qt::TextEditable);
}

void GraphicsView::mousePressEvent(QMouseEvent* event) {
    if (!m_clickThrough && !isActiveWindow()) {
        // Drawing on the board: text typed next must reach it, and the
        // window manager hands no keyboard to a window it does not manage.
        OverlayWindow::TakeKeyboard(this);
    }
    if (m_drawManager && event->button() == Qt::LeftButton && !m_clickThrough) {
        auto* text = dynamic_cast<QGraphicsTextItem*>(itemAt(event->pos()));
        const bool textTool = m_toolBar && m_toolBar->currentFigure() == BoardFigure::Text;
        if (!(text && textTool))
            m_drawManager->slot_mousestate(QStringLiteral("press"), event->pos().x(), event->pos().y());
        if (text && !textTool) {
            qDebug() << "txtItem->setFlag(QGraphicsItem::ItemIsMovable, false);";
            text->setFlag(QGraphicsItem::ItemIsMovable, false);
            text->setFlag(QGraphicsItem::ItemIsSelectable, false);
            g_textEditable = false;
        }
        if (text && textTool) {
            g_textEditable = true;
            qDebug() << "txtItem->setFlag(QGraphicsItem::ItemIsMovable, true);";
            text->setFlag(QGraphicsItem::ItemIsMovable, true);
            text->setFlag(QGraphicsItem::ItemIsSelectable, true);
        }
    }
    QGraphicsView::mousePressEvent(event);
}

void GraphicsView::mouseMoveEvent(QMouseEvent* event) {
    if (m_drawManager)
        m_drawManager->slot_mousestate(QStringLiteral("move"), event->pos().x(), event->pos().y());
    QGraphicsView::mouseMoveEvent(event);
}

void GraphicsView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_drawManager && event->button() == Qt::LeftButton)
        m_drawManager->slot_mousestate(QStringLiteral("release"), event->pos().x(), event->pos().y());
    QGraphicsView::mouseReleaseEvent(event);
}

}  // namespace qj

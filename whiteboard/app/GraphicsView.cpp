#include "GraphicsView.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGraphicsTextItem>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "CtrlForm.h"
#include "DrawManagerEx.h"
#include "GlobalShortcut.h"
#include "InputPassThrough.h"
#include "Widgettest.h"
#include "textItemchange.h"
#ifdef QJ_HAVE_WB_SETTINGS
#include "shadowframeWidget.h"
#endif

namespace qj {

namespace {

// The screenshot folder defaults to the user's desktop, wherever this
// platform keeps it.
QString DefaultCutDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

}  // namespace

GraphicsView::GraphicsView(bool catchClicks, QWidget* parent) : QGraphicsView(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowState(Qt::WindowFullScreen);
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWindowTitle(QCoreApplication::applicationName());

    applyBackground(catchClicks);
    m_clickThrough = false;

    const QString appName = QCoreApplication::applicationName();
    m_settings = new QSettings(QSettings::IniFormat, QSettings::UserScope, appName, appName);
    const struct {
        const char* key;
        QString value;
    } defaults[] = {
        {"timer", QStringLiteral("Ctrl+M")},
        {"zoom", QStringLiteral("Ctrl+B")},
        {"screen", QStringLiteral("Alt+S")},
        {"cutdirectory", DefaultCutDirectory()},
        {"picformat", QStringLiteral("PNG")},
    };
    for (const auto& entry : defaults) {
        if (m_settings->value(entry.key).toString().isEmpty())
            m_settings->setValue(entry.key, entry.value);
    }
    m_settings->sync();

    setAutoFillBackground(true);

    m_drawManager = std::make_unique<DrawManagerEx>(this);
    connect(m_drawManager.get(), SIGNAL(sg_cursor(QString)), this, SLOT(slot_cursor(QString)));
    connect(m_drawManager.get(), SIGNAL(sg_widstayontop()), this, SLOT(slot_widstayontop()));

    m_zoomShortcut = new GlobalShortcut(this);
    m_timerShortcut = new GlobalShortcut(this);
    m_screenShortcut = new GlobalShortcut(this);
    m_redoShortcut = new GlobalShortcut(this);
    m_undoShortcut = new GlobalShortcut(this);
    m_zoomShortcut->setShortcut(QKeySequence(m_settings->value("zoom").toString()));
    m_timerShortcut->setShortcut(QKeySequence(m_settings->value("timer").toString()));
    connect(m_timerShortcut, SIGNAL(activated()), this, SLOT(slot_timer()));
    m_screenShortcut->setShortcut(QKeySequence(m_settings->value("screen").toString()));
    m_redoShortcut->setShortcut(QKeySequence(QStringLiteral("Ctrl+Y")));
    m_undoShortcut->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    connect(m_undoShortcut, SIGNAL(activated()), m_drawManager.get(), SLOT(slot_undo()));
    connect(m_redoShortcut, SIGNAL(activated()), m_drawManager.get(), SLOT(slot_redo()));

    setOptimizationFlag(QGraphicsView::IndirectPainting);
    installEventFilter(this);
    slot_cursor(QStringLiteral("curve"));
}

GraphicsView::~GraphicsView() {
    delete m_settings;
    m_settings = nullptr;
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
        connect(bar, SIGNAL(sg_screenimage(QImage)), dm, SLOT(slot_screenimage(QImage)));
        connect(bar, SIGNAL(sg_changeFontSize(int)), dm, SLOT(slot_changeFontSize(int)));
        connect(bar, SIGNAL(sg_choose()), this, SLOT(slot_choose()));
        connect(bar, SIGNAL(sg_test()), this, SLOT(slot_test()));
        connect(bar, SIGNAL(sg_timer()), this, SLOT(slot_timer()));
        connect(bar, SIGNAL(sg_short()), this, SLOT(slot_shortcut()));
        connect(bar, SIGNAL(sg_showmin()), this, SLOT(slot_showmin()));
        connect(m_zoomShortcut, SIGNAL(activated()), bar, SLOT(slot_zoom()));
        connect(m_screenShortcut, SIGNAL(activated()), bar, SLOT(slot_screen()));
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
    // Some window managers keep tool windows out of the full-screen state;
    // the board covers its screen all the same.
    QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        setGeometry(screen->geometry());
    showFullScreen();
}

void GraphicsView::slot_enable(bool enable) {
    applyBackground(enable);
}

void GraphicsView::slot_choose() {
    setAttribute(Qt::WA_AlwaysStackOnTop);
    InputPassThrough::Set(winId(), true);
    if (m_toolBar) {
        m_toolBar->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        m_toolBar->show();
    }
    m_clickThrough = true;
}

void GraphicsView::slot_test() {
    InputPassThrough::Set(winId(), false);
    m_clickThrough = false;
    viewport()->update();
    update();
}

void GraphicsView::slot_timer() {
    qDebug() << "接收到定时器信号";
    if (!m_timerDialog) {
        m_timerDialog = new Widgettest(this);
        m_timerDialog->show();
        connect(m_timerDialog, SIGNAL(sg_timerexit()), this, SLOT(slot_timerexit()));
    } else {
        slot_timerexit();
    }
}

void GraphicsView::slot_timerexit() {
    delete m_timerDialog;
    m_timerDialog = nullptr;
    qDebug() << "delete timewidget";
}

void GraphicsView::slot_shortcut() {
    m_settings->sync();
    const QString zoom = m_settings->value("zoom").toString();
    const QString timer = m_settings->value("timer").toString();
    const QString screen = m_settings->value("screen").toString();
    const QString dir = m_settings->value("cutdirectory").toString();
    const QString format = m_settings->value("picformat").toString();
    if (m_shortcutDialog)
        return;
#ifdef QJ_HAVE_WB_SETTINGS
    m_shortcutDialog = new shadowframeWidget(this);
    connect(m_shortcutDialog, SIGNAL(sg_zoomkeytext(QString)), this, SLOT(slot_zoomshortcut(QString)));
    connect(m_shortcutDialog, SIGNAL(sg_timerkeytext(QString)), this, SLOT(slot_timershortcut(QString)));
    connect(m_shortcutDialog, SIGNAL(sg_screenkeytext(QString)), this, SLOT(slot_screenshortcut(QString)));
    connect(m_shortcutDialog, SIGNAL(sg_dirchanged(QString)), this, SLOT(slot_dirchanged(QString)));
    m_shortcutDialog->setzoomkeytext(zoom);
    m_shortcutDialog->settimerkeytext(timer);
    m_shortcutDialog->setscreenkeytext(screen);
    m_shortcutDialog->setdirtext(dir);
    m_shortcutDialog->setformattext(QStringLiteral(" ") + format);
    m_shortcutDialog->show();
    connect(m_shortcutDialog, SIGNAL(sg_shortexit()), this, SLOT(slot_shortwidexit()));
#else
    Q_UNUSED(zoom) Q_UNUSED(timer) Q_UNUSED(screen) Q_UNUSED(dir) Q_UNUSED(format)
#endif
}

void GraphicsView::slot_shortwidexit() {
#ifdef QJ_HAVE_WB_SETTINGS
    // Deferred: the window asks for its end from inside its own handler.
    if (m_shortcutDialog)
        m_shortcutDialog->deleteLater();
#endif
    m_shortcutDialog = nullptr;
}

bool GraphicsView::reRegister(GlobalShortcut* shortcut, const char* key, const QString& text) {
    if (!shortcut->setShortcut(QKeySequence(text, QKeySequence::NativeText))) {
        qDebug() << "快捷键已占用";
        return false;
    }
    m_settings->setValue(key, text);
    m_settings->sync();
    return true;
}

void GraphicsView::slot_zoomshortcut(QString str) {
    reRegister(m_zoomShortcut, "zoom", str);
}

void GraphicsView::slot_timershortcut(QString str) {
    reRegister(m_timerShortcut, "timer", str);
}

void GraphicsView::slot_screenshortcut(QString str) {
    qDebug() << "screen快捷键";
    reRegister(m_screenShortcut, "screen", str);
}

void GraphicsView::slot_dirchanged(QString str) {
    m_settings->setValue("cutdirectory", str);
    m_settings->sync();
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
    showMinimized();
}

void GraphicsView::slot_widstayontop() {
    setAttribute(Qt::WA_AlwaysStackOnTop);
}

bool GraphicsView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            showMinimized();
            return true;
        }
        if (key->key() == Qt::Key_Delete) {
            if (m_drawManager)
                m_drawManager->slot_clear();
            return true;
        }
        qDebug() << key->key();
    }
    return QGraphicsView::eventFilter(watched, event);
}

void GraphicsView::mousePressEvent(QMouseEvent* event) {
    if (m_drawManager && event->button() == Qt::LeftButton && !m_clickThrough) {
        auto* text = dynamic_cast<QGraphicsTextItem*>(itemAt(event->pos()));
        const bool textTool = m_toolBar && m_toolBar->currentFigureId() == 5;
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

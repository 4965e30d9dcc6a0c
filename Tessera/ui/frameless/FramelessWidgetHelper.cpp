#include "FramelessWidgetHelper.h"

#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QLayout>
#include <QMainWindow>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "NativeEventFilter.h"
#include "ShadowProxy.h"
#include "TitleHeader.h"

FramelessWidgetHelper* FramelessWidgetHelper::makeFrameless(QWidget* window)
{
    if (!window) return nullptr;
    // A second hand-over would stack a second title bar and shadow on the
    // window: it gets the helper it already has.
    if (FramelessWidgetHelper* existing = existingHelper(window)) return existing;
    return new FramelessWidgetHelper(window);
}

FramelessWidgetHelper* FramelessWidgetHelper::existingHelper(QWidget* window)
{
    for (QObject* child : window->children()) {
        // By class name: the host and the module may each carry a copy of this class.
        if (child->inherits("FramelessWidgetHelper")) return static_cast<FramelessWidgetHelper*>(child);
    }
    return nullptr;
}

FramelessWidgetHelper::FramelessWidgetHelper(QWidget* window) : BasicFramelessHelper(window), widget_(window)
{
    const Qt::WindowFlags flags = window->windowFlags();
    setMinimable(flags.testFlag(Qt::WindowMinimizeButtonHint));
    setMaximizable(flags.testFlag(Qt::WindowMaximizeButtonHint));
    window->setWindowFlags(flags | Qt::FramelessWindowHint);

    // A fixed-size window can be neither resized nor maximised.
    if (window->minimumSize() == window->maximumSize()) {
        setResizable(false);
        setMaximizable(false);
    } else {
        setResizable(true);
    }

    header_ = new TitleHeader(window, maximizable(), minimable());
    placeHeader();

    window->installEventFilter(this);
    shadow_ = new ShadowProxy(window);

    setTitleHeight(header_->titleHeight() + 6);
    addTitleObjects(header_->titleObjects());
}

FramelessWidgetHelper::~FramelessWidgetHelper()
{
    // Placed headers belong to the window's layout container; one that found
    // no place belongs to nobody.
    if (header_ && !header_->parent()) delete header_;
}

namespace {

// The title bar stacked above the window's content (if any), without gaps.
QWidget* StackUnderHeader(QWidget* header, QWidget* content)
{
    auto* container = new QWidget();
    auto* layout = new QVBoxLayout(container);
    layout->addWidget(header);
    if (content) layout->addWidget(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return container;
}

}  // namespace

void FramelessWidgetHelper::placeHeader()
{
    if (auto* mainWindow = qobject_cast<QMainWindow*>(widget_)) {
        QWidget* oldCentral = mainWindow->centralWidget();
        QWidget* container = StackUnderHeader(header_, oldCentral);
        // takeCentralWidget keeps the old central widget alive for the container.
        if (oldCentral) mainWindow->takeCentralWidget();
        mainWindow->setCentralWidget(container);
        return;
    }
    QLayout* windowLayout = widget_->layout();
    if (!windowLayout) return;
    auto* child = widget_->findChild<QWidget*>(QStringLiteral("top_childWidget"));
    QWidget* container = StackUnderHeader(header_, child);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->addWidget(container);
}

void FramelessWidgetHelper::setTitleBarVisible(bool visible)
{
    if (header_) header_->setVisible(visible);
}

void FramelessWidgetHelper::setTitleBarHidden(bool hidden)
{
    if (!header_) return;
    header_->setVisible(!hidden);
    setTitleHeight(hidden ? 0 : header_->height() + 6);
}

bool FramelessWidgetHelper::handleWindowEvent(QWindow* window, QEvent* event)
{
    return handleBaseEvent(window, event);
}

bool FramelessWidgetHelper::isInTitleArea(int x, int y) const
{
    const QObjectList objects = titleObjects();
    if (!widget_ || objects.isEmpty()) return true;
    QWidget* child = widget_->childAt(x, y);
    return !objects.contains(child);
}

bool FramelessWidgetHelper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget_) {
        switch (event->type()) {
        case QEvent::WinIdChange:
            NativeEventFilter::registerWindow(widget_->windowHandle(), this);
            event->accept();
            return true;
        case QEvent::Show:
            if (!event->spontaneous()) centreDialog();
            break;
        case QEvent::Hide:
            if (!event->spontaneous() && centred_) {
                // Shown again, the dialog is centred again, as Qt would.
                centred_ = false;
                widget_->setAttribute(Qt::WA_Moved, false);
            }
            break;
        default:
            break;
        }
    }
    return BasicFramelessHelper::eventFilter(watched, event);
}

void FramelessWidgetHelper::centreDialog()
{
    // Qt centres a dialog nobody placed when it is shown, but takes a frame
    // of 10 x 40 pixels for granted when no window has one, which puts a
    // frameless dialog above and left of the centre. This runs first and
    // places it itself; Qt then leaves the position alone.
    if (!qobject_cast<QDialog*>(widget_) || widget_->testAttribute(Qt::WA_Moved)) return;
    if (widget_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    QWidget* parent = widget_->parentWidget() ? widget_->parentWidget()->window() : nullptr;
    if (parent && !parent->isVisible()) parent = nullptr;
    QScreen* screen = nullptr;
    if (parent && parent->windowHandle()) screen = parent->windowHandle()->screen();
    if (!screen) screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect over = parent ? parent->geometry() : area;
    const QSize size = widget_->size();
    QPoint origin(over.x() + (over.width() - size.width()) / 2, over.y() + (over.height() - size.height()) / 2);
    // Whole on the screen where it fits; its top-left corner on it where not.
    origin.setX(qMax(area.left(), qMin(origin.x(), area.right() + 1 - size.width())));
    origin.setY(qMax(area.top(), qMin(origin.y(), area.bottom() + 1 - size.height())));
    widget_->move(origin);
    centred_ = true;
    centredAt_ = origin;
}

bool FramelessWidgetHelper::placedWindow(QPoint* at) const
{
    if (centred_ && at) *at = centredAt_;
    return centred_;
}

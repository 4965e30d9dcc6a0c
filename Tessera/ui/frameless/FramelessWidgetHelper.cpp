#include "FramelessWidgetHelper.h"

#include <QEvent>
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
    if (watched == widget_ && event->type() == QEvent::WinIdChange) {
        NativeEventFilter::registerWindow(widget_->windowHandle(), this);
        event->accept();
        return true;
    }
    return BasicFramelessHelper::eventFilter(watched, event);
}

#include "BasicFramelessHelper.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "NativeEventFilter.h"
#include "WindowManager.h"

namespace {

Qt::Edges EdgesOf(int code)
{
    switch (code) {
    case BasicFramelessHelper::HitLeft: return Qt::LeftEdge;
    case BasicFramelessHelper::HitRight: return Qt::RightEdge;
    case BasicFramelessHelper::HitTop: return Qt::TopEdge;
    case BasicFramelessHelper::HitBottom: return Qt::BottomEdge;
    case BasicFramelessHelper::HitTopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case BasicFramelessHelper::HitTopRight: return Qt::TopEdge | Qt::RightEdge;
    case BasicFramelessHelper::HitBottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case BasicFramelessHelper::HitBottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return Qt::Edges();
    }
}

Qt::CursorShape CursorOf(int code)
{
    switch (code) {
    case BasicFramelessHelper::HitLeft:
    case BasicFramelessHelper::HitRight: return Qt::SizeHorCursor;
    case BasicFramelessHelper::HitTop:
    case BasicFramelessHelper::HitBottom: return Qt::SizeVerCursor;
    case BasicFramelessHelper::HitTopLeft:
    case BasicFramelessHelper::HitBottomRight: return Qt::SizeFDiagCursor;
    case BasicFramelessHelper::HitTopRight:
    case BasicFramelessHelper::HitBottomLeft: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
    }
}

bool IsMaximized(const QWidget* w)
{
    return w && (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
}

}  // namespace

BasicFramelessHelper::BasicFramelessHelper(QWidget* widget) : QObject(widget), widget_(widget) {}

BasicFramelessHelper::~BasicFramelessHelper()
{
    if (widget_ && widget_->windowHandle()) NativeEventFilter::registerWindow(widget_->windowHandle(), nullptr);
    // An entry left for an earlier native window of the widget must not
    // outlive the helper it points to.
    NativeEventFilter::unregisterHelper(this);
}

void BasicFramelessHelper::addTitleObjects(const QObjectList& objs)
{
    titleObjects_.append(objs);
}

void BasicFramelessHelper::addTitleObject(QObject* obj)
{
    titleObjects_.append(obj);
}

void BasicFramelessHelper::setTitleHeight(int h)
{
    if (h < 0 || h == titleHeight_) return;
    titleHeight_ = h;
    emit titleHeightChanged(h);
}

void BasicFramelessHelper::setLeftResizeMargin(int m)
{
    if (m < 0 || m == leftMargin_) return;
    leftMargin_ = m;
    emit leftResizeMarginChanged(m);
}

void BasicFramelessHelper::setTopResizeMargin(int m)
{
    if (m < 0 || m == topMargin_) return;
    topMargin_ = m;
    emit topResizeMarginChanged(m);
}

void BasicFramelessHelper::setRightResizeMargin(int m)
{
    if (m < 0 || m == rightMargin_) return;
    rightMargin_ = m;
    emit rightResizeMarginChanged(m);
}

void BasicFramelessHelper::setBottomResizeMargin(int m)
{
    if (m < 0 || m == bottomMargin_) return;
    bottomMargin_ = m;
    emit bottomResizeMarginChanged(m);
}

int BasicFramelessHelper::hitTest(int x, int y) const
{
    QWindow* native = widget_ ? widget_->windowHandle() : nullptr;
    if (!native) return HitNone;
    const int w = native->width();
    const int h = native->height();

    const bool left = leftMargin_ != 0 && x >= 0 && x <= leftMargin_;
    const bool top = topMargin_ != 0 && y >= 0 && y <= topMargin_;
    const bool right = rightMargin_ != 0 && x >= w - rightMargin_ && x <= w;
    const bool bottom = bottomMargin_ != 0 && y >= h - bottomMargin_ && y <= h;

    if (!IsMaximized(widget_) && resizable_) {
        if (left && top) return HitTopLeft;
        if (left && bottom) return HitBottomLeft;
        if (right && top) return HitTopRight;
        if (right && bottom) return HitBottomRight;
        if (left) return HitLeft;
        if (top) return HitTop;
        if (right) return HitRight;
        if (bottom) return HitBottom;
    }
    if (y > 0 && y < titleHeight_ && isInTitleArea(x, y)) return HitCaption;
    return HitClient;
}

bool BasicFramelessHelper::handleBaseEvent(QWindow* window, QEvent* event)
{
    if (!widget_ || !window || widget_->windowHandle() != window) return false;

    switch (event->type()) {
    case QEvent::Expose:
        if (!window->isExposed()) {
            positionChecked_ = false;
        } else if (!positionChecked_) {
            positionChecked_ = true;
            adoptDisplayedPosition(window);
        }
        return false;
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton) return false;
        if (loopCode_ != 0) endLoop();
        const int code = hitTest(me->pos().x(), me->pos().y());
        if (code == HitCaption) {
            // The move starts once the pointer moves with the button held, so
            // a click or double-click on the strip is not taken by the window
            // manager's move loop.
            movePending_ = true;
            rememberPress(me->globalPos());
            return true;
        }
        const Qt::Edges edges = EdgesOf(code);
        if (edges) {
            emit sigResizeBegin();
            rememberPress(me->globalPos());
            beginLoop(window, code, me->globalPos());
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton) return false;
        if (hitTest(me->pos().x(), me->pos().y()) != HitCaption) return false;
        movePending_ = false;
        if (maximizable_) {
            if (IsMaximized(widget_))
                widget_->showNormal();
            else
                widget_->showMaximized();
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        const bool held = me->buttons() & Qt::LeftButton;
        if (movePending_) {
            if (!held) {
                movePending_ = false;
            } else {
                if ((me->globalPos() - pressGlobal_).manhattanLength() >= 2) {
                    movePending_ = false;
                    loopCode_ = HitCaption;
                    // The window catches up with the pointer first: the window
                    // manager moves it on from where both are now.
                    followLoop(me->globalPos());
                    beginLoop(window, HitCaption, me->globalPos());
                }
                return true;
            }
        }
        if (loopCode_ != 0) {
            if (held) {
                if (!systemLoop_) {
                    followLoop(me->globalPos());
                    return true;
                }
                // Motion the window manager did not take: it does not hold
                // the pointer yet, and would go on from where it was asked
                // to start even if the pointer stopped here. Ask again from
                // here, with the window caught up.
                WindowManager::CancelMoveResize(window->winId());
                followLoop(me->globalPos());
                beginLoop(window, loopCode_, me->globalPos());
                return true;
            }
            // The window manager ended its loop; the release went to it.
            endLoop();
        }
        if (me->buttons() == Qt::NoButton) updateCursor(window, hitTest(me->pos().x(), me->pos().y()));
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (movePending_) {
            movePending_ = false;
            return true;
        }
        if (loopCode_ == 0 || me->button() != Qt::LeftButton) return false;
        followLoop(me->globalPos());
        if (systemLoop_) {
            // The release reached the window, so the window manager never
            // held the pointer: it must not start its loop after the fact.
            // A loop it had begun puts the window back where it began; the
            // drag ends where the pointer is, as the helper's own would.
            WindowManager::CancelMoveResize(window->winId());
            const qreal ratio = window->devicePixelRatio();
            const QRect at = widget_->geometry();
            WindowManager::RequestGeometry(window->winId(), QRect(at.topLeft() * ratio, at.size() * ratio));
        }
        endLoop();
        return true;
    }
    case QEvent::Leave:
        updateCursor(window, HitClient);
        return false;
    default:
        return false;
    }
}

void BasicFramelessHelper::rememberPress(const QPoint& globalPos)
{
    pressGlobal_ = globalPos;
    pressGeometry_ = widget_->geometry();
}

void BasicFramelessHelper::beginLoop(QWindow* window, int code, const QPoint& globalPos)
{
    loopCode_ = code;
    // The window manager snaps and keeps to the work area; without one the
    // helper moves and resizes the window itself.
    systemLoop_ = WindowManager::BeginMoveResize(window->winId(), globalPos * window->devicePixelRatio(),
                                                 code == HitCaption ? Qt::Edges() : EdgesOf(code));
}

void BasicFramelessHelper::followLoop(const QPoint& globalPos)
{
    const QPoint delta = globalPos - pressGlobal_;
    if (loopCode_ == HitCaption) {
        widget_->move(widget_->pos() + (pressGeometry_.topLeft() + delta - widget_->geometry().topLeft()));
        return;
    }
    const Qt::Edges edges = EdgesOf(loopCode_);
    const QSize minSize = widget_->minimumSize();
    QSize maxSize = widget_->maximumSize();
    if (QWindow* window = widget_->windowHandle()) {
        if (QScreen* screen = window->screen()) maxSize = maxSize.boundedTo(screen->availableGeometry().size());
    }
    QRect r = pressGeometry_;
    if (edges & Qt::LeftEdge)
        r.setLeft(qBound(r.right() + 1 - maxSize.width(), r.left() + delta.x(), r.right() + 1 - minSize.width()));
    if (edges & Qt::RightEdge)
        r.setRight(qBound(r.left() - 1 + minSize.width(), r.right() + delta.x(), r.left() - 1 + maxSize.width()));
    if (edges & Qt::TopEdge)
        r.setTop(qBound(r.bottom() + 1 - maxSize.height(), r.top() + delta.y(), r.bottom() + 1 - minSize.height()));
    if (edges & Qt::BottomEdge)
        r.setBottom(qBound(r.top() - 1 + minSize.height(), r.bottom() + delta.y(), r.top() - 1 + maxSize.height()));
    if (r != widget_->geometry()) widget_->setGeometry(r);
}

void BasicFramelessHelper::endLoop()
{
    loopCode_ = 0;
    systemLoop_ = false;
    emit sigResizeEnd();
}

void BasicFramelessHelper::adoptDisplayedPosition(QWindow* window)
{
    // A maximised or full-screen window is placed by its state, not by us.
    if (IsMaximized(widget_)) return;
    QPoint shown;
    if (!WindowManager::DisplayedOrigin(window->winId(), &shown)) return;
    shown /= window->devicePixelRatio();
    const QPoint believed = widget_->geometry().topLeft();
    // The helper's place holds only while the program left the window there: a
    // dialog that placed itself since (one docked along its picture's edge) is
    // where it wants to be.
    QPoint placed;
    const bool putBack = placedWindow(&placed) && (believed - placed).manhattanLength() <= 2 &&
                         (shown - placed).manhattanLength() > 2;
    if (shown != believed) {
        // The window manager placed the window without telling the toolkit,
        // which would then map points wrongly and send its stale position with
        // the next resize. Moving it to where it already is sets the record
        // straight; it stays a window nobody moved on purpose, so a dialog
        // shown again is centred again.
        const bool moved = widget_->testAttribute(Qt::WA_Moved);
        widget_->move(widget_->pos() + (shown - believed));
        widget_->setAttribute(Qt::WA_Moved, moved);
    }
    // A window manager may also have taken no notice of the place asked for (a
    // busy one put a dialog in the screen's corner, away from its window): the
    // window goes where the helper placed it. A pixel's rounding on a scaled
    // screen is no such thing.
    if (putBack) widget_->move(placed);
}

void BasicFramelessHelper::updateCursor(QWindow* window, int code)
{
    const bool edge = EdgesOf(code) != Qt::Edges();
    if (edge) {
        window->setCursor(CursorOf(code));
        edgeCursor_ = true;
    } else if (edgeCursor_) {
        // Give the pointer back the shape of the widget under it.
        const QPoint local = widget_->mapFromGlobal(QCursor::pos());
        QWidget* under = widget_->childAt(local);
        window->setCursor(under ? under->cursor() : widget_->cursor());
        edgeCursor_ = false;
    }
}

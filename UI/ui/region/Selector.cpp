#include "Selector.h"

#include <QApplication>
#include <QDebug>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "QssManager.h"
#include "RectSelectMenu.h"
#include "SelectorGeometry.h"
#include "VirtualScreen.h"

namespace {

// The keyboard can be taken only once the server shows the window; a
// window manager that still holds it lets go a moment later.
constexpr int kKeyboardGrabAttempts = 50;
constexpr int kKeyboardGrabRetryMs = 20;

}  // namespace

Selector::Selector(QWidget* parent) : QWidget(parent)
{
    // Past the window manager: no frame, no placement of its own, and Esc
    // must work without its help (the keyboard is grabbed while shown).
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
    setWindowTitle(tr("选择共享区域"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    menu_ = new RectSelectMenu(this);
}

Selector::~Selector()
{
    ReleaseKeyboard();
}

void Selector::StartSelection(QRectF start)
{
    ratio_ = devicePixelRatioF();
    virtualScreen_ = VirtualScreenRect();
    virtualLogical_ = VirtualScreenLogicalRect();
    QScreen* primary = QGuiApplication::primaryScreen();
    // The grab takes logical coordinates and gives device pixels.
    frozen_ = primary ? primary->grabWindow(0, virtualLogical_.x(), virtualLogical_.y(), virtualLogical_.width(),
                                            virtualLogical_.height())
                      : QPixmap();
    qDebug() << "======= [Screen] " << frozen_.size();
    frozen_.setDevicePixelRatio(ratio_);
    // Without a picture (a failed grab) the overlay still covers the whole
    // virtual screen and shows only the dimming and the selection.
    deviceSize_ = frozen_.isNull() ? virtualScreen_.size() : frozen_.size();
    overlayWidth_ = virtualLogical_.width();
    overlayHeight_ = virtualLogical_.height();

    QRect available;
    if (primary) {
        const QRect logical = primary->availableGeometry();
        available = QRect(LogicalToDevice(logical.topLeft()).toPoint(),
                          QSize(qRound(logical.width() * ratio_), qRound(logical.height() * ratio_)));
    }
    selection_ = SelectorGeometry::StartSelection(start.toRect(), ratio_, virtualScreen_.topLeft(), available);
    LayoutHandles();
    PlaceMenu();

    connect(menu_, &RectSelectMenu::sig_ok, this, &Selector::slot_ok, Qt::UniqueConnection);
    connect(menu_, &RectSelectMenu::sig_cancel, this, &Selector::slot_cancel, Qt::UniqueConnection);
    connect(menu_, &RectSelectMenu::sig_size, this, &Selector::slot_size, Qt::UniqueConnection);
    setFocus();
}

void Selector::ShowOverlay()
{
    setGeometry(virtualLogical_);
    show();
    raise();
    activateWindow();
    GrabKeyboard(kKeyboardGrabAttempts);
}

int Selector::HitTest(const QPointF& point)
{
    handle_ = SelectorGeometry::HitTest(selection_, point, SelectorGeometry::kHitTolerance * ratio_);
    return handle_;
}

void Selector::DragBy(int handle, double dx, double dy)
{
    selection_ = SelectorGeometry::DragBy(selection_, handle, dx, dy, DeviceSize(), ClampMinimum());
    LayoutHandles();
}

QRectF Selector::ClampRect(const QRectF& rect) const
{
    return SelectorGeometry::ClampRect(rect, DeviceSize(), ClampMinimum());
}

QSizeF Selector::ClampMinimum() const
{
    return QSizeF(qRound(SelectorGeometry::kClampMinWidth * ratio_), qRound(SelectorGeometry::kClampMinHeight * ratio_));
}

QRectF Selector::LogicalSelection() const
{
    return SelectorGeometry::ToLogical(selection_, ratio_);
}

void Selector::LayoutHandles()
{
    handles_ = SelectorGeometry::Handles(LogicalSelection());
}

void Selector::PlaceMenu()
{
    menu_->move(SelectorGeometry::MenuPosition(LogicalSelection(), OverlaySize(), menu_->size()));
    menu_->SetSize(QSize(qRound(selection_.width()), qRound(selection_.height())));
    FocusOverlay();
}

void Selector::FocusOverlay()
{
    QWidget* focused = QApplication::focusWidget();
    if (focused && menu_->isAncestorOf(focused))
        return;
    setFocus();
}

void Selector::slot_ok()
{
    hide();
    emit sg_ok(SelectorGeometry::ToGlobal(selection_, virtualScreen_.topLeft()));
}

void Selector::slot_cancel()
{
    hide();
    emit sg_cancel();
}

void Selector::slot_size(int width, int height)
{
    selection_ = SelectorGeometry::Resized(selection_, width, height, DeviceSize());
    PlaceMenu();
    LayoutHandles();
    update();
}

void Selector::paintEvent(QPaintEvent* /*event*/)
{
    const QRectF shown = LogicalSelection();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Qt::blue, 2, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
    if (!frozen_.isNull())
        painter.drawPixmap(0, 0, frozen_);
    painter.fillRect(QRect(0, 0, overlayWidth_, overlayHeight_), QColor(30, 90, 30, 70));
    painter.drawRect(shown);
    if (!frozen_.isNull())
        painter.drawPixmap(shown, frozen_, selection_);
    const QBrush previous = painter.brush();
    painter.setBrush(QBrush(Qt::blue, Qt::SolidPattern));
    for (const QRectF& handle : handles_)
        painter.drawRect(handle);
    painter.setBrush(previous);

    const QFont font(QStringLiteral("微软雅黑"), 12);
    const QString text = SelectorGeometry::LabelText(selection_);
    const QFontMetrics metrics(font);
    int textWidth = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    const QRect label =
        SelectorGeometry::LabelRect(shown, overlayWidth_, GetDpiScale(), textWidth + metrics.averageCharWidth());
    painter.fillRect(label, QColor(129, 166, 117, 160));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, text);
}

// The overlay is its own window: the window position keeps the fraction that
// a scaled screen gives a device pixel, where the widget position is rounded
// to whole logical pixels.
void Selector::mousePressEvent(QMouseEvent* event)
{
    lastPos_ = SelectorGeometry::ToDevice(event->windowPos(), ratio_);
    if (event->button() != Qt::LeftButton)
        return;
    // The press decides, not the last hover: a pointer that jumped here was never seen moving.
    drawing_ = HitTest(lastPos_) == kHandleOutside;
    if (drawing_) {
        anchor_ = lastPos_;
        beforeDrawing_ = selection_;
    }
}

void Selector::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = SelectorGeometry::ToDevice(event->windowPos(), ratio_);
    if (!(event->buttons() & Qt::LeftButton)) {
        setCursor(SelectorGeometry::CursorFor(HitTest(pos)));
        return;
    }
    if (drawing_) {
        const double threshold = SelectorGeometry::kDrawThreshold * ratio_;
        const QPointF span = pos - anchor_;
        selection_ = std::abs(span.x()) < threshold && std::abs(span.y()) < threshold
                         ? beforeDrawing_
                         : SelectorGeometry::Spanned(anchor_, pos, DeviceSize());
        LayoutHandles();
    } else {
        const QPointF delta = pos - lastPos_;
        DragBy(handle_, delta.x(), delta.y());
    }
    lastPos_ = pos;
    // The band reaches far enough right for the label, which may be wider
    // than a narrow selection; a new selection may lie anywhere.
    if (ratio_ >= 2.0 && !drawing_)
        update(LogicalSelection().toRect().adjusted(-100, -172, 300, 100));
    else
        update();
    PlaceMenu();
}

void Selector::mouseReleaseEvent(QMouseEvent* event)
{
    drawing_ = false;
    QWidget::mouseReleaseEvent(event);
    update();
}

void Selector::mouseDoubleClickEvent(QMouseEvent* /*event*/)
{
    slot_ok();
}

void Selector::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        emit sg_cancel();
    }
}

void Selector::hideEvent(QHideEvent* event)
{
    ReleaseKeyboard();
    QWidget::hideEvent(event);
}

void Selector::GrabKeyboard(int attemptsLeft)
{
    if (!isVisible() || keyboardGrabbed_)
        return;
    QWindow* window = windowHandle();
    // Only the window system's grab: inside the program the keys still go to
    // the focused widget, so the tool bar's size boxes can be typed into.
    if (window && window->setKeyboardGrabEnabled(true)) {
        keyboardGrabbed_ = true;
        return;
    }
    if (attemptsLeft > 1)
        QTimer::singleShot(kKeyboardGrabRetryMs, this, [this, attemptsLeft] { GrabKeyboard(attemptsLeft - 1); });
    else
        qWarning() << "selection overlay: the keyboard could not be grabbed; Esc needs the overlay focused";
}

void Selector::ReleaseKeyboard()
{
    if (!keyboardGrabbed_)
        return;
    if (QWindow* window = windowHandle())
        window->setKeyboardGrabEnabled(false);
    keyboardGrabbed_ = false;
}

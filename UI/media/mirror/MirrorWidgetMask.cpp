/*
 * Transparent overlay on the mirror view: a 100 ms timer hides the top button strip once the mouse
 * has been still for more than 3 s, and a mouse move shows it again. The buttons only emit
 * signals, which the owning window maps to close, minimise, maximise and restore. The checkable
 * maximise button follows the window's real state through changeEvent and an event filter on the
 * top-level window.
 */
#include "MirrorWidgetMask.h"

#include <QEvent>
#include <QMouseEvent>
#include <QTimerEvent>

#include "QssManager.h"
#include "TimeUtil.h"
#include "ui_MirrorWidgetMask.h"

namespace {

const int kTickMs = 100;
// 3 000 000 us = 3 s.
const int64_t kIdleBeforeHidingUs = 3000000;

int64_t NowUs() { return NowNs() / 1000; }

}  // namespace

MirrorWidgetMask::MirrorWidgetMask(QWidget* parent) : QWidget(parent), ui_(new Ui::MirrorWidgetMask), parent_(parent) {
    ui_->setupUi(this);
    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/parts/mirror-widget-mask.css"));
    // Without mouse tracking, mouseMoveEvent would only see moves made with a button pressed.
    setMouseTracking(true);
    // Checkable, so its clicked(bool) slot receives the state after the click.
    ui_->pushButton_max_mirror->setCheckable(true);
    timerId_ = startTimer(kTickMs);
    // Starting the clock here keeps the strip visible for the first 3 s.
    lastMove_ = NowUs();
    // Window-state changes reach only the window itself; the maximise button follows
    // them however they come (its own click, the title bar, the window manager).
    if (parent_ && parent_->window()) parent_->window()->installEventFilter(this);
}

MirrorWidgetMask::~MirrorWidgetMask() { delete ui_; }

QPushButton* MirrorWidgetMask::CloseButton() const { return ui_->pushButton_close_mirror; }
QPushButton* MirrorWidgetMask::MinimizeButton() const { return ui_->pushButton_min_mirror; }
QPushButton* MirrorWidgetMask::MaximizeButton() const { return ui_->pushButton_max_mirror; }

void MirrorWidgetMask::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId_) {
        QWidget::timerEvent(event);
        return;
    }
    // Checked at each 100 ms tick, so the strip hides between 3.0 and 3.1 s after the last move:
    // with the last move at 0, the tick at 3.1 s sees 3.1 s > 3 s.
    if (NowUs() - lastMove_ > kIdleBeforeHidingUs) ui_->widget_mirror_mask_top->hide();
}

void MirrorWidgetMask::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    lastMove_ = NowUs();
    ui_->widget_mirror_mask_top->show();
}

void MirrorWidgetMask::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) FollowWindowState();
}

bool MirrorWidgetMask::eventFilter(QObject* watched, QEvent* event) {
    // The event is passed on, not consumed, so the window still handles its own state change.
    if (event->type() == QEvent::WindowStateChange && parent_ && watched == parent_->window()) FollowWindowState();
    return QWidget::eventFilter(watched, event);
}

// setChecked does not emit clicked, so syncing the button never sends a maximise or restore signal
// back.
void MirrorWidgetMask::FollowWindowState() { ui_->pushButton_max_mirror->setChecked(window()->isMaximized()); }

void MirrorWidgetMask::on_pushButton_close_mirror_clicked() { emit CloseMirror(); }

void MirrorWidgetMask::on_pushButton_max_mirror_clicked(bool checked) {
    if (checked) {
        emit MaximizeWindow();
    } else {
        emit ShowNolmalWindow();
    }
}

void MirrorWidgetMask::on_pushButton_min_mirror_clicked() { emit MinimizeWindow(); }

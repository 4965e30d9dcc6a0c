#include "NoticeWindow.h"

#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QTimerEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

#include "WindowManager.h"

NoticeWindow::NoticeWindow(QWidget* window, int shownMs)
    : QObject(window), window_(window), shownMs_(std::max(shownMs, kMinimumShownMs))
{
    window_->installEventFilter(this);
}

NoticeWindow::~NoticeWindow() = default;

void NoticeWindow::Popup()
{
    StopCountdown();
    if (window_->isVisible() && appeared_) {
        // Already on the screen, perhaps with new content: its picture for a
        // later exposure is renewed and its time starts again.
        HandToDisplay();
        StartCountdown();
        return;
    }
    appeared_ = false;
    if (window_->isVisible())
        HandToDisplay();
    else
        window_->show();
}

void NoticeWindow::HandToDisplay()
{
    if (!window_->testAttribute(Qt::WA_WState_Created))
        return;
    // Rendered by the widgets themselves, as they will paint the window.
    WindowManager::SetBackgroundPicture(window_->winId(), window_->grab().toImage());
}

void NoticeWindow::StartCountdown()
{
    StopCountdown();
    // A coarse timer may fire early; the notice's time is a lower bound.
    timerId_ = startTimer(shownMs_, Qt::PreciseTimer);
}

void NoticeWindow::StopCountdown()
{
    if (timerId_ != 0)
        killTimer(timerId_);
    timerId_ = 0;
}

bool NoticeWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Show:
            // The native window exists now and is not mapped yet.
            appeared_ = false;
            HandToDisplay();
            if (QWindow* handle = window_->windowHandle(); handle && handle != watched_) {
                if (watched_)
                    watched_->removeEventFilter(this);
                watched_ = handle;
                handle->installEventFilter(this);
            }
            break;
        case QEvent::Hide:
            StopCountdown();
            appeared_ = false;
            break;
        default:
            break;
        }
    } else if (watched == watched_ && event->type() == QEvent::Expose) {
        if (!appeared_ && window_->isVisible() && watched_->isExposed()) {
            appeared_ = true;
            StartCountdown();
            emit appeared();
        }
    }
    return QObject::eventFilter(watched, event);
}

void NoticeWindow::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId_) {
        QObject::timerEvent(event);
        return;
    }
    StopCountdown();
    window_->close();
}

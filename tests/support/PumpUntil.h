// Waits on the GUI thread for a condition while its events keep running, for
// tests whose answers arrive as queued calls on that thread.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <functional>
#include <memory>

#include "WaitUntil.h"

namespace qjtest {

// True as soon as done() holds; false when it still does not after timeoutMs.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        PollPause(5);
    }
    return true;
}

// Runs the GUI thread's events for ms. Only where no condition tells that the awaited
// moment has passed; every caller says why.
inline void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

// True once everything posted to this thread before the call (queued calls, posted
// events) has been handled: a queued answer that was on its way has come by then.
inline bool PumpPosted(int timeoutMs = 5000)
{
    // Shared: a call that comes after the time-out still has its flag.
    const auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return PumpUntil([reached] { return *reached; }, timeoutMs);
}

// True once the global thread pool has run every task given to it (QtConcurrent::run's)
// and the calls they queued for this thread have been handled: then a task that
// failed has shown all it ever will.
inline bool PumpUntilPoolIdle(int timeoutMs = 10000)
{
    if (!PumpUntil([] { return QThreadPool::globalInstance()->waitForDone(0); }, timeoutMs))
        return false;
    QCoreApplication::processEvents();
    return true;
}

// Counts the events of one type an object receives while it lives (e.g. QEvent::Timer,
// the ticks of its own timers): a test that checks nothing happened waits until the
// ticks that would have done it have come.
class EventCount : public QObject {
public:
    EventCount(QObject* watched, QEvent::Type type) : type_(type) { watched->installEventFilter(this); }
    int count() const { return count_; }
    // True once count() has reached n.
    bool PumpUntilAtLeast(int n, int timeoutMs = 5000) const
    {
        return PumpUntil([this, n] { return count_ >= n; }, timeoutMs);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == type_)
            ++count_;
        return false;
    }

private:
    QEvent::Type type_;
    int count_ = 0;
};

}  // namespace qjtest

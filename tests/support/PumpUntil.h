// Waits on the GUI thread for a condition while its events keep running, for
// tests whose answers arrive as queued calls on that thread.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace qjtest {

// True as soon as done() holds; false when it still does not after timeoutMs.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Runs the GUI thread's events for ms.
inline void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

}  // namespace qjtest

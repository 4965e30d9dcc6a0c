// Drives the test X server's pointer and keyboard with xdotool, as a user
// would, while the calling GUI thread keeps handling its own events.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

namespace qjtest {

// Runs `xdotool args...`; true when it exited with 0 within timeoutMs.
inline bool XDo(const QStringList& args, int timeoutMs = 5000)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForStarted(timeoutMs))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(10)) {
        if (timer.elapsed() > timeoutMs) {
            process.kill();
            process.waitForFinished(1000);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace qjtest

#include "LogindSleepMonitor.h"

LogindSleepMonitor::LogindSleepMonitor(QDBusConnection bus) : bus_(std::move(bus)) {
    if (!bus_.isConnected())
        return;
    // Matching on the well-known name makes the bus library follow its owner,
    // so a logind that starts after us is still heard, and nobody else on the
    // bus can end our session by sending the same signal.
    listening_ = bus_.connect(logind::kService, logind::kPath, logind::kManager, kSignal, this,
                              SLOT(OnPrepareForSleep(bool)));
}

LogindSleepMonitor::~LogindSleepMonitor() {
    if (listening_)
        bus_.disconnect(logind::kService, logind::kPath, logind::kManager, kSignal, this, SLOT(OnPrepareForSleep(bool)));
}

void LogindSleepMonitor::OnPrepareForSleep(bool start) {
    // false is the wake-up after a sleep; there is nothing to end then.
    if (start)
        emit SleepImminent();
}

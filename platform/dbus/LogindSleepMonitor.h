// logind's PrepareForSleep(true) on the system bus. Without a system bus, or
// without logind on it, nothing is ever reported; logind may come later, and
// is heard from then on.
#pragma once

#include <QDBusConnection>

#include "Logind.h"
#include "SleepMonitor.h"

class LogindSleepMonitor : public SleepMonitor {
    Q_OBJECT
public:
    static constexpr const char* kSignal = "PrepareForSleep";

    // bus: the connection to listen on; the system bus by default.
    explicit LogindSleepMonitor(QDBusConnection bus = QDBusConnection::systemBus());
    ~LogindSleepMonitor() override;

    // False when the bus could not be reached (nothing will be reported).
    bool IsListening() const { return listening_; }

private Q_SLOTS:
    void OnPrepareForSleep(bool start);

private:
    QDBusConnection bus_;
    bool listening_ = false;
};

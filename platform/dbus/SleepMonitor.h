// Tells the program that the machine is about to suspend, so that a running
// share ends before the network goes away under its viewers.
#pragma once

#include <QObject>

#include <memory>

class SleepMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SleepMonitor() override = default;

    // The system's monitor (logind on the system bus).
    static std::unique_ptr<SleepMonitor> Create();

Q_SIGNALS:
    // Emitted on the thread the monitor lives on, before the machine sleeps.
    void SleepImminent();
};

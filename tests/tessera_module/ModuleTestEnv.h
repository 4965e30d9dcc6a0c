// One Qt application, one bridge and the real module for the whole test
// program: the module keeps process-wide state (user record, version answer).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

#include "TempDir.h"
#include "corelink.h"

namespace moduletest {

class ModuleTestEnv : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    qjtest::TempDir configDir_;
};

// Address the module returns from every command.
void* ModuleAddress();

inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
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

inline void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

}  // namespace moduletest

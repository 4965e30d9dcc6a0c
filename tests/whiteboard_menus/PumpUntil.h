// Runs the Qt event loop until a condition holds or a time limit passes. QtTest's
// QTRY_ macros report to QtTest, not to GoogleTest, so they cannot fail a test here.
#pragma once

#include <QDeadlineTimer>
#include <QTest>
#include <functional>

namespace wbtest {

inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

}  // namespace wbtest

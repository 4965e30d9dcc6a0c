#pragma once

#include <QString>
#include <QtGlobal>

// The few operating-system questions the single-instance guard asks.
// One implementation per platform (SingleInstanceOsLinux.cpp here).
namespace SingleInstanceOs {

// True when pid is a running process of this same program. Unknown answers
// (another user's process we may not inspect) count as running.
bool IsRunningInstanceOfThisProgram(qint64 pid);

} // namespace SingleInstanceOs

// Login name of the user running this process.
QString UserLoginName();

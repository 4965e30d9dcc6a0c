/*
 * Create always returns the logind monitor listening on the system bus.
 */
#include "SleepMonitor.h"

#include "LogindSleepMonitor.h"

std::unique_ptr<SleepMonitor> SleepMonitor::Create() { return std::make_unique<LogindSleepMonitor>(); }

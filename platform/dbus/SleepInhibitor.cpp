/*
 * Create always returns the logind inhibitor with its default bus, who and why.
 */
#include "SleepInhibitor.h"

#include "LogindSleepInhibitor.h"

std::unique_ptr<SleepInhibitor> SleepInhibitor::Create() { return std::make_unique<LogindSleepInhibitor>(); }

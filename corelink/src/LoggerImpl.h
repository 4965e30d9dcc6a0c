#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "corelink/Logger.h"

namespace bg {

class LoggerImpl : public Logger {
public:
    LoggerImpl();
    ~LoggerImpl() override;

    void WriteV(int level, const char* tag, const char* file, int line, const char* format,
                va_list args) override;
    void SetMaxLevel(int level) override;
    bool SetFile(const std::string& path) override;
    void SetStderr(bool on) override;

    // One formatted line without the trailing write; exposed for tests of the pattern.
    static std::string FormatLine(int level, const char* tag, const char* file, int line,
                                  const char* format, va_list args);

private:
    std::mutex mutex_;
    int maxLevel_ = Debug;
    bool toStderr_ = true;
    FILE* file_ = nullptr;
};

}  // namespace bg

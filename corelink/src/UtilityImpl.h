/*
 * Declares the Utility implementation for time formatting, clock reads and folder display.
 */
#pragma once

#include "corelink/Utility.h"

namespace bg {

class UtilityImpl : public Utility {
public:
    std::string FormatNow(const char* pattern) override;
    int64_t Now(int unit) override;
    bool ShowInFolder(const char* path) override;
};

}  // namespace bg

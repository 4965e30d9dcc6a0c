// One Qt application, one bridge and the real module for the whole test
// program: the module keeps process-wide state (user record, version answer).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <json/json.h>

#include <string>

#include "PumpUntil.h"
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
// The bridge's log file of this test program.
std::string LogPath();
// The JSON value of text; null when it is not JSON.
Json::Value ParseJson(const std::string& text);

using qjtest::PumpFor;
using qjtest::PumpUntil;

}  // namespace moduletest

#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "corelink.h"

// Runs each test against a fresh bridge whose settings live in a private
// temporary config folder.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corelink-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        configDir_ = pattern;
        setenv("XDG_CONFIG_HOME", configDir_.c_str(), 1);
        StartBridge(programName_);
    }

    void TearDown() override {
        bg::UninitBridge();
        std::string cmd = "rm -rf '" + configDir_ + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << configDir_;
    }

    void StartBridge(const std::string& name) {
        std::string arg0 = "/some/where/" + name;
        char* argv[] = {&arg0[0], nullptr};
        ASSERT_TRUE(bg::InitBridge(1, argv));
        ASSERT_NE(CD, nullptr);
    }

    std::string configDir_;
    std::string programName_ = "CorelinkTestProgram";
};

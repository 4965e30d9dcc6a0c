/*
 * Gives each test a fresh bridge: SetUp points XDG_CONFIG_HOME at a new temporary folder before
 * the bridge starts, and TearDown stops the bridge before removing that folder, failing the test
 * if it cannot.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "TempDir.h"
#include "corelink.h"

// Runs each test against a fresh bridge whose settings live in a private
// temporary config folder.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(configDir_.Create("corelink-test"));
        setenv("XDG_CONFIG_HOME", configDir_.path().c_str(), 1);
        StartBridge(programName_);
    }

    void TearDown() override {
        bg::UninitBridge();
        const std::string folder = configDir_.path();
        if (!configDir_.Remove()) ADD_FAILURE() << "could not remove " << folder;
    }

    void StartBridge(const std::string& name) {
        // argv[0] is a path whose last part is the program name, and argv ends with a null entry
        // as main's does.
        std::string arg0 = "/some/where/" + name;
        char* argv[] = {&arg0[0], nullptr};
        ASSERT_TRUE(bg::InitBridge(1, argv));
        ASSERT_NE(CD, nullptr);
    }

    qjtest::TempDir configDir_;
    std::string programName_ = "CorelinkTestProgram";
};

#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "TempDir.h"
#include "corelink.h"

// Fixture base for cases that need the bridge running as the whiteboard
// program, with its config folder (and so its settings store) in dir_.
class WhiteboardBridgeTest : public ::testing::Test {
protected:
    void TearDown() override { bg::UninitBridge(); }

    // dir_ must have been created first.
    void UseDirAsConfig() { setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1); }

    bool StartBridge() {
        char name[] = "QJWhiteBoardSS";
        char* argv[] = {name, nullptr};
        return bg::InitBridge(1, argv);
    }

    // The stored text of key, or "<absent>".
    std::string Stored(const char* key) {
        bool found = false;
        const std::string text = CD->settings->GetText(key, &found);
        return found ? text : "<absent>";
    }

    qjtest::TempDir dir_;
};

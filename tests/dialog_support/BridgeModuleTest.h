// A fixture that starts the real bridge with a private settings folder and
// loads the binary's stand-in module, which notes on each window handed to
// the chrome what it found there at that moment.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QList>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>

#include "DialogTestApp.h"
#include "QssManager.h"
#include "corelink.h"

namespace dialogtest {

class BridgeModuleTest : public ::testing::Test {
protected:
    explicit BridgeModuleTest(double dpiScale = 1.0) : dpiScale_(dpiScale) {}

    void SetUp() override
    {
        App();
        g_dpiScale = dpiScale_;
        ASSERT_TRUE(config_.isValid());
        setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1);
        static char name[] = QJ_TEST_PROGRAM_NAME;
        char* argv[] = {name, nullptr};
        ASSERT_TRUE(bg::InitBridge(1, argv));
        bg::SetModuleFolder(QJ_STANDIN_MODULE_DIR);
        ASSERT_EQ(bg::LoadModules(QJ_STANDIN_MODULE), 1);
    }
    void TearDown() override
    {
        bg::UninitBridge();
        bg::SetModuleFolder("");
        g_dpiScale = 1.0;
    }

    // How often the window was handed to the chrome.
    static int HandOvers(const QWidget& window) { return window.property("seen_handovers").toInt(); }

    // The window was handed to the chrome once, its header already in place.
    static void ExpectHandedOver(const QWidget& window, int headerHeight, const QList<QObject*>& buttons)
    {
        EXPECT_EQ(HandOvers(window), 1);
        EXPECT_EQ(window.property("seen_header_height"), QVariant(headerHeight));
        EXPECT_EQ(window.property("seen_header_visible"), QVariant(false));
        QList<QObject*> seen;
        for (const QVariant& button : window.property("seen_header_btns").toList())
            seen << button.value<QObject*>();
        EXPECT_EQ(seen, buttons);
    }

    QTemporaryDir config_;

private:
    double dpiScale_;
};

}  // namespace dialogtest

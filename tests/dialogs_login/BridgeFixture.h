// The one QApplication of these tests, and a fixture that starts the bridge
// with a private settings folder and the stand-in account module.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>

#include <string>

#include "QssManager.h"
#include "corelink.h"

namespace logintest {

inline QApplication* App()
{
    static int argc = 1;
    static char name[] = "dialogs_login_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

class BridgeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        g_dpiScale = 1.0;
        ASSERT_TRUE(config_.isValid());
        setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1);
        static char name[] = "dialogs_login_test";
        char* argv[] = {name, nullptr};
        ASSERT_TRUE(bg::InitBridge(1, argv));
        bg::SetModuleFolder(QJ_LOGIN_MODULE_DIR);
        ASSERT_EQ(bg::LoadModules("QjLoginStandIn.dll"), 1);
    }
    void TearDown() override
    {
        bg::UninitBridge();
        bg::SetModuleFolder("");
    }

    static bg::Settings* Store() { return CD->settings; }
    static std::string Text(const char* key, bool* found = nullptr) { return Store()->GetText(key, found); }
    static bg::Value Noted(const char* key) { return CD->dataStore->Get(key); }
    static void SetNote(const char* key, const bg::Value& value) { CD->dataStore->Set(key, value); }

    // The window was handed to the chrome once, its header already in place.
    static void ExpectHandedOver(QWidget& window, int headerHeight, const QList<QObject*>& buttons)
    {
        EXPECT_EQ(window.property("standin_frameless_calls").toInt(), 1);
        EXPECT_EQ(window.property("standin_header_height"), QVariant(headerHeight));
        EXPECT_EQ(window.property("standin_header_visible"), QVariant(false));
        QList<QObject*> seen;
        for (const QVariant& button : window.property("standin_header_btns").toList())
            seen << button.value<QObject*>();
        EXPECT_EQ(seen, buttons);
    }

    QTemporaryDir config_;
};

}  // namespace logintest

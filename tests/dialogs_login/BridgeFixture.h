// The one QApplication of these tests, and a fixture that starts the bridge
// with a private settings folder and the stand-in account module.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QApplication>
#include <QTemporaryDir>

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

    QTemporaryDir config_;
};

}  // namespace logintest

// One Qt application and one bridge for the whole test program: the account
// classes are process-wide singletons, as they are in the module.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <string>

#include "PumpUntil.h"
#include "TempDir.h"
#include "corelink.h"

namespace accounttest {

constexpr char kAppName[] = "QJScreenShare";
constexpr char kAppVersion[] = "2.1.10";

class AccountTestEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(configDir_.Create("qj-account-test"));
        setenv("XDG_CONFIG_HOME", configDir_.path().c_str(), 1);
        if (!getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char arg0[] = "tessera_account_test";
        static char* argv[] = {arg0, nullptr};
        app_ = new QGuiApplication(argc, argv);
        ASSERT_TRUE(bg::InitBridge(argc, argv));
        ASSERT_NE(CD, nullptr);
        CD->appInfo->SetName(kAppName);
        CD->appInfo->SetVersion(kAppVersion);
    }
    void TearDown() override
    {
        bg::UninitBridge();
        configDir_.Remove();
    }

private:
    qjtest::TempDir configDir_;
    QGuiApplication* app_ = nullptr;  // left to the process end: pool tasks may still post to it
};

using qjtest::PumpUntil;

// Runs the event loop until something ends it; after limitMs it ends itself
// with limitCode. Returns the loop's exit code.
inline int RunEventLoop(int limitMs, int limitCode)
{
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [limitCode] { QCoreApplication::exit(limitCode); });
    limit.start(limitMs);
    return QCoreApplication::exec();
}

inline void SetConfig(const char* key, const bg::Value& value)
{
    CD->appInfo->SetConfig(key, value, 0);
}

}  // namespace accounttest

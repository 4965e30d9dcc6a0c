// Unloading the module while its work runs: a scan poll waiting on a silent
// WeChat page, a request waiting on a slow service and the version check's
// exit countdown. The bridge's unload must return at once and nothing of
// that work may answer afterwards. A process of its own: the module is gone
// at the end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "AccountService.h"
#include "PumpUntil.h"
#include "TempDir.h"
#include "corelink.h"

namespace {

using qjtest::PumpFor;
using qjtest::PumpUntil;

bool LogHas(const std::string& path, const char* text)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
}

TEST(ModuleUnloadTest, StopsItsWorkAndReturnsWithinASecond)
{
    qjtest::TempDir dir;
    ASSERT_TRUE(dir.Create("qj-module-unload"));
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const std::string log = dir.path() + "/bridge.log";

    Json::Value config(Json::objectValue);
    config["qr_page"]["wechat_qrcode"] = "{base}/qr.png";
    config["qr_page"]["wechat_net"] = "{base}/poll?last=$1&t=$2";
    config["qr_page"]["local"] = 1;
    config["poll"][0]["stall"] = true;
    config["replies"]["/versionCheck"]["errcode"] = -10005;
    config["replies"]["/versionCheck"]["errmsg"] = "too old";
    qjtest::AccountService service;
    ASSERT_TRUE(service.Start(config));

    int argc = 1;
    char arg0[] = "tessera_module_unload_test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    ASSERT_TRUE(bg::InitBridge(argc, argv));
    ASSERT_TRUE(CD->logger->SetFile(log));
    CD->appInfo->SetName("QJScreenShare");
    CD->appInfo->SetVersion("2.1.10");
    CD->appInfo->SetConfig("host", bg::Value(service.Base()), 0);
    CD->appInfo->SetConfig("ca_file", bg::Value(service.CertPath()), 0);
    bg::SetModuleFolder(QJ_PROGRAM_DIR);
    // The module checks the version itself; the answer starts the countdown.
    ASSERT_EQ(bg::LoadModules("Tessera56_vs.dll"), 1);
    ASSERT_TRUE(PumpUntil([&] { return LogHas(log, "vip_versionChecking"); }, 20000)) << "no countdown";

    int callbacks = 0;
    auto count = [&](bg::Value&) { ++callbacks; };
    CD->Call("Tessera", 303, bg::Value(), count);
    ASSERT_TRUE(PumpUntil([&] { return !service.Requests("/poll").empty(); }, 20000)) << "no poll";
    Json::Value slow(Json::objectValue);
    slow["net_url"] = service.Base() + "/test/echo";
    slow["delay_ms"] = 30000;
    CD->Call("Tessera", 300, bg::Value(slow.toStyledString()), count);
    ASSERT_TRUE(PumpUntil([&] { return !service.Requests("/test/echo").empty(); }, 20000)) << "no request";
    const int before = callbacks;
    EXPECT_EQ(before, 1) << "only the QR page's net report so far";

    const auto start = std::chrono::steady_clock::now();
    bg::UninitBridge();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 1.0) << "unloading waited for the work to run out";

    // Nothing answers afterwards, even when the held requests now fail at
    // once, and nothing ends the program.
    service.Stop();
    QTimer::singleShot(1500, &app, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_EQ(callbacks, before);
    bg::SetModuleFolder("");
}

}  // namespace

// A host that leaves "user_version_check" unset gets the version checked by
// the module itself at start; its later command 311 answers from that check.
// A process of its own: the module keeps its first version answer for life.
// The host here has no widget application, as a background host might not.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <json/json.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "HttpFixture.h"
#include "LoopbackCert.h"
#include "PumpUntil.h"
#include "TempDir.h"
#include "corelink.h"

namespace {

using qjtest::PumpFor;
using qjtest::PumpUntil;

TEST(ModuleStartTest, ChecksTheVersionItselfUnlessTheHostDoes)
{
    qjtest::TempDir dir;
    ASSERT_TRUE(dir.Create("qj-module-start"));
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const std::string cert = dir.path() + "/cert.pem";
    ASSERT_TRUE(qjtest::MakeLoopbackCert(dir.path())) << "openssl could not make a certificate";

    Json::Value version(Json::objectValue);
    version["errcode"] = 0;
    version["errmsg"] = "latest";
    version["result"] = R"({"app_qrcode":""})";
    Json::Value routes(Json::objectValue);
    routes["/versionCheck"]["body"] = version.toStyledString();
    qjtest::HttpFixture server;
    ASSERT_TRUE(server.Start(routes.toStyledString(), cert, dir.path() + "/key.pem"));

    int argc = 1;
    char arg0[] = "tessera_module_start_test";
    char* argv[] = {arg0, nullptr};
    // A host without widgets: message windows must be refused, not abort.
    QCoreApplication app(argc, argv);
    ASSERT_TRUE(bg::InitBridge(argc, argv));
    CD->appInfo->SetName("QJScreenShare");
    CD->appInfo->SetVersion("2.1.10");
    CD->appInfo->SetConfig("host", bg::Value("https://127.0.0.1:" + std::to_string(server.Port())), 0);
    CD->appInfo->SetConfig("ca_file", bg::Value(cert), 0);
    bg::SetModuleFolder(QJ_PROGRAM_DIR);
    ASSERT_EQ(bg::LoadModules("Tessera56_vs.dll"), 1);

    EXPECT_TRUE(PumpUntil([&] { return server.Requests().size() == 1; }, 20000)) << "no check at start";
    // A 311 sent before that answer arrives would send a check of its own, so
    // give the local answer ample time to come back first. A fixed pause: the module
    // takes its own check's answer without a word (no callback, no request after it),
    // and this host has no window or log to show it.
    PumpFor(3000);
    std::vector<bg::ValueMap> answers;
    CD->Call("Tessera", 311, bg::Value(), [&](bg::Value& v) { answers.push_back(v.toMap()); });
    ASSERT_EQ(answers.size(), 1u) << "the answer of the start check must be cached";
    EXPECT_EQ(answers[0].get_data("errcode").toInt(-99), 0);
    EXPECT_EQ(answers[0].get_data("errmsg").toStdString(), "latest");
    EXPECT_EQ(answers[0].get_data("result").toStdString(), R"({"app_qrcode":""})");
    EXPECT_EQ(server.Requests().size(), 1u) << "311 must answer from the check made at start";

    int callbacks = 0;
    for (int cmd : {200, 201})
        EXPECT_NE(CD->Call("Tessera", cmd, bg::Value("text"), [&](bg::Value&) { ++callbacks; }).toVoid(), nullptr);
    EXPECT_EQ(callbacks, 0);

    bg::UninitBridge();
    bg::SetModuleFolder("");
    dir.Remove();
}

}  // namespace

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <sstream>

#include "BridgeTestEnv.h"

namespace {

class ModuleLoadTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        bg::SetModuleFolder(QJ_TEST_MODULE_DIR);
        logPath_ = configDir_.path() + "/modules.log";
        CD->logger->SetStderr(false);
        ASSERT_TRUE(CD->logger->SetFile(logPath_));
    }
    void TearDown() override {
        bg::SetModuleFolder("");
        BridgeTest::TearDown();
    }
    std::string Log() {
        std::ifstream in(logPath_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The module's own exported CD, looked up in the already loaded library.
    bg::Interface* ModuleCd(const char* library) {
        std::string path = std::string(QJ_TEST_MODULE_DIR) + "/" + library;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle)
            return nullptr;
        auto** cd = static_cast<bg::Interface**>(dlsym(handle, "CD"));
        bg::Interface* value = cd ? *cd : nullptr;
        dlclose(handle);
        return value;
    }

    std::string logPath_;
};

TEST_F(ModuleLoadTest, ModuleByDllNameRegistersAndAnswersCalls) {
    bg::Interface* const bridgeCd = CD;
    ASSERT_EQ(bg::LoadModules("QjTestModule.dll"), 1) << Log();
    EXPECT_EQ(CD, bridgeCd);  // the module set its own CD, not ours

    bg::Interface* moduleCd = ModuleCd("libQjTestModule.so");
    ASSERT_NE(moduleCd, nullptr);
    EXPECT_NE(moduleCd, bridgeCd);
    EXPECT_STREQ(moduleCd->name, "QjTest");
    // The bridge handed its services to the component.
    EXPECT_EQ(moduleCd->settings, bridgeCd->settings);
    EXPECT_EQ(moduleCd->codec, bridgeCd->codec);
    EXPECT_NE(Log().find("test module started"), std::string::npos);

    int callbacks = 0;
    bg::ValueMap answer;
    bg::ValueMap arg;
    arg["account"] = bg::Value("someone");
    bg::Value r = CD->Call("QjTest", 1, bg::Value(arg), [&](bg::Value& v) {
        ++callbacks;
        answer = v.toMap();
    });
    EXPECT_EQ(r.toVoid(), static_cast<void*>(moduleCd));
    ASSERT_EQ(callbacks, 1);  // synchronously, on this thread
    EXPECT_EQ(answer.get_data("cmd").toInt(), 1);
    EXPECT_EQ(answer.get_data("arg").toMap().get_data("account").toString(), "someone");
    EXPECT_EQ(answer.get_data("from").toString(), programName_);
    EXPECT_EQ(answer.get_data("init_calls").toInt(), 1);
    EXPECT_EQ(answer.get_data("start_calls").toInt(), 1);

    // A command the module answers later (or never) returns without calling back.
    CD->Call("QjTest", 77, bg::Value(5), [&](bg::Value&) { ++callbacks; });
    EXPECT_EQ(callbacks, 1);

    // The module reaches the host through the signal bus it was given.
    std::string heard;
    int id = CD->signalBus->Subscribe("test_module_sig", [&](const std::string&, const bg::Value& v, bg::Value&) {
        heard = v.toString();
    }, -1);
    CD->Call("QjTest", 2, bg::Value("ping"), nullptr);
    EXPECT_EQ(heard, "ping");
    CD->signalBus->Unsubscribe("test_module_sig", id);

    EXPECT_EQ(CD, bridgeCd);
    // Loading the same component twice is refused.
    EXPECT_EQ(bg::LoadModules("QjTestModule.dll"), 0);
    EXPECT_NE(Log().find("already loaded"), std::string::npos);
}

TEST_F(ModuleLoadTest, MissingModuleIsReportedAndNothingCallsBack) {
    const char* names[] = {"Tessera56_vs.dll", "NoSuchModule.dll"};
    EXPECT_EQ(bg::LoadModules(names, 2, true), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("Tessera56_vs.dll not loaded"), std::string::npos) << log;
    EXPECT_NE(log.find("NoSuchModule.dll not loaded"), std::string::npos) << log;

    bool called = false;
    bg::Value r = CD->Call("Tessera", 311, bg::Value(), [&](bg::Value&) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(r.toMap().get_data("errcode").toInt(), -1002);
}

TEST_F(ModuleLoadTest, NamesThatAreNotPlainFileNamesAreRefused) {
    const char* names[] = {"../bin/QjTestModule.dll", "/tmp/x.dll", "sub\\x.dll", ".dll", "", ".hidden.dll"};
    for (const char* name : names)
        EXPECT_EQ(bg::LoadModules(name), 0) << name;
    EXPECT_EQ(bg::LoadModules(static_cast<const char* const*>(nullptr), 3, true), 0);
}

TEST_F(ModuleLoadTest, CarelesslyLinkedModuleCannotReplaceTheBridgesCd) {
    bg::Interface* const bridgeCd = CD;
    ASSERT_EQ(bg::LoadModules("QjCarelessModule.dll"), 1) << Log();
    EXPECT_EQ(CD, bridgeCd);
    // The careless module did write through to the bridge's CD (plain ELF
    // interposition); the bridge noticed and put its own component back.
    EXPECT_NE(Log().find("overwrote the bridge's CD"), std::string::npos) << Log();
    EXPECT_STREQ(CD->name, programName_.c_str());
    // Calls still reach the careless component through the router.
    EXPECT_EQ(CD->Call("QjCareless", 1, bg::Value(), nullptr).kind(), bg::Value::Kind::Invalid);
}

TEST_F(ModuleLoadTest, UninitBridgeStopsComponentsAndClearsCd) {
    ASSERT_EQ(bg::LoadModules("QjTestModule.dll"), 1) << Log();
    bg::UninitBridge();
    EXPECT_EQ(CD, nullptr);
    bg::UninitBridge();  // twice is harmless
    StartBridge(programName_);
    bg::SetModuleFolder(QJ_TEST_MODULE_DIR);
    // A fresh bridge knows no components until it loads them again.
    bool called = false;
    CD->Call("QjTest", 1, bg::Value(), [&](bg::Value&) { called = true; });
    EXPECT_FALSE(called);
    ASSERT_EQ(bg::LoadModules("QjTestModule.dll"), 1);
    CD->Call("QjTest", 1, bg::Value(), [&](bg::Value&) { called = true; });
    EXPECT_TRUE(called);
}

}  // namespace

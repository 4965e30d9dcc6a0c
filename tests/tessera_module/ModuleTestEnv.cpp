#include "ModuleTestEnv.h"

#include <cstdlib>
#include <memory>

namespace moduletest {

namespace {
QApplication* g_app = nullptr;  // left to the process end: pool tasks may still post to it
void* g_module = nullptr;
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ModuleTestEnv);
}  // namespace

void ModuleTestEnv::SetUp()
{
    ASSERT_TRUE(configDir_.Create("qj-module-test"));
    setenv("XDG_CONFIG_HOME", configDir_.path().c_str(), 1);
    static int argc = 1;
    static char arg0[] = "tessera_module_test";
    static char* argv[] = {arg0, nullptr};
    g_app = new QApplication(argc, argv);
    ASSERT_TRUE(bg::InitBridge(argc, argv));
    ASSERT_NE(CD, nullptr);
    ASSERT_TRUE(CD->logger->SetFile(LogPath()));
    CD->appInfo->SetName("QJScreenShare");
    CD->appInfo->SetVersion("2.1.10");
    // What the program configures: the chrome's title bars wear it.
    CD->appInfo->SetConfig("theme_color", bg::Value("#22B591"), 0);
    // The tests ask for the version themselves, so the module must not.
    CD->appInfo->SetConfig("user_version_check", bg::Value(true), 0);
    bg::SetModuleFolder(QJ_PROGRAM_DIR);
    ASSERT_EQ(bg::LoadModules("Tessera56_vs.dll"), 1);
    g_module = CD->Call("Tessera", 999999, bg::Value(), nullptr).toVoid();
    ASSERT_NE(g_module, nullptr);
}

void ModuleTestEnv::TearDown()
{
    bg::UninitBridge();
    bg::SetModuleFolder("");
    configDir_.Remove();
}

void* ModuleAddress()
{
    return g_module;
}

Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
    return value;
}

std::string LogPath()
{
    static const std::string path = [] {
        const char* folder = getenv("XDG_CONFIG_HOME");
        return std::string(folder ? folder : "/tmp") + "/module.log";
    }();
    return path;
}

}  // namespace moduletest

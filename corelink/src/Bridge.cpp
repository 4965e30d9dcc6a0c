/*
 * Manages the one process-wide BridgeCore. InitBridge creates it and publishes its host component
 * in CD, LoadModules passes module file names to its registry, and UninitBridge deletes it and
 * clears CD. g_lifeMutex serialises these steps and the module-folder setting, but LoadModules
 * releases it before any module code runs.
 */
#include "corelink/Bridge.h"

#include <mutex>

#include "BridgeCore.h"
#include "ModuleLibrary.h"

CORELINK_API bg::Interface* CD = nullptr;

namespace bg {

namespace {

std::mutex g_lifeMutex;
BridgeCore* g_core = nullptr;
std::string g_moduleFolder;  // "" means the program's own folder

std::string FolderForModules() {
    return g_moduleFolder.empty() ? ModuleLibrary::ProgramFolder() : g_moduleFolder;
}

std::string BaseName(const char* path) {
    if (!path)
        return std::string();
    std::string text(path);
    size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

bool InitBridge(int argc, char** argv) {
    std::lock_guard<std::mutex> lock(g_lifeMutex);
    // Repeated calls change nothing: the existing core and CD are kept and true is returned.
    if (g_core)
        return true;
    // The component name is the last path segment of argv[0]. Without one it falls back to the
    // last segment of the executable's folder, so "/opt/app" gives "app".
    std::string name = argc > 0 && argv ? BaseName(argv[0]) : std::string();
    if (name.empty())
        name = BaseName(ModuleLibrary::ProgramFolder().c_str());
    g_core = new BridgeCore(name);
    CD = g_core->Host();
    return true;
}

void UninitBridge() {
    std::lock_guard<std::mutex> lock(g_lifeMutex);
    if (!g_core)
        return;
    BridgeCore* core = g_core;
    // Components still log through CD while they stop.
    delete core;
    g_core = nullptr;
    CD = nullptr;
}

int LoadModules(const char* const* fileNames, int count, bool start) {
    BridgeCore* core = nullptr;
    std::string folder;
    {
        // Not held while modules run their Init and Start, which may call
        // back into the bridge.
        std::lock_guard<std::mutex> lock(g_lifeMutex);
        core = g_core;
        folder = FolderForModules();
    }
    // Returns 0 before InitBridge, after UninitBridge, or for a null list. Null entries in the
    // list are skipped and not counted.
    if (!core || !fileNames)
        return 0;
    int loaded = 0;
    for (int i = 0; i < count; ++i) {
        if (fileNames[i] && core->Registry()->Load(folder, fileNames[i], start))
            ++loaded;
    }
    return loaded;
}

int LoadModules(const char* fileName, bool start) {
    // A null fileName becomes a null entry, so this returns 0.
    const char* names[] = {fileName};
    return LoadModules(names, 1, start);
}

void SetModuleFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_lifeMutex);
    g_moduleFolder = folder;
}

std::string ModuleFolder() {
    std::lock_guard<std::mutex> lock(g_lifeMutex);
    return FolderForModules();
}

}  // namespace bg

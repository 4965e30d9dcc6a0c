/*
 * Loads module shared libraries and gets a component from each through its get_component export.
 * Each component is checked, initialised and kept in a load-ordered list that Route searches by
 * name. Every accepted component receives the host's service pointers before Init, and the
 * bridge's CD is restored after each call into the module. Init, Start, Uninit and OnCall run
 * without the list mutex held, so they can call back into the registry.
 */
#include "ModuleRegistry.h"

#include <cstring>

#include "ModuleLibrary.h"
#include "corelink/Bridge.h"
#include "corelink/Interface.h"
#include "corelink/Logger.h"

namespace bg {

namespace {

// Only text is lowercased, so suffix must be given in lowercase.
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char a = text[text.size() - suffix.size() + i];
        if (a >= 'A' && a <= 'Z')
            a = char(a - 'A' + 'a');
        if (a != suffix[i])
            return false;
    }
    return true;
}

// Copies the eight service pointers from the host into the component.
void CopyServices(const Content* from, Interface* to) {
    to->appInfo = from->appInfo;
    to->logger = from->logger;
    to->settings = from->settings;
    to->tracer = from->tracer;
    to->dataStore = from->dataStore;
    to->signalBus = from->signalBus;
    to->utility = from->utility;
    to->codec = from->codec;
}

}  // namespace

ModuleRegistry::ModuleRegistry(const Content* services, Logger* logger)
    : services_(services), logger_(logger) {}

ModuleRegistry::~ModuleRegistry() { UnloadAll(); }

// For example, "Net.dll", "Net.DLL" and "Net" give "libNet.so", "Net.so" gives "libNet.so", and
// "libNet.so" is kept as it is. Names with a path separator or a leading dot give "".
std::string ModuleRegistry::LibraryFileName(const std::string& fileName) {
    // Only a bare file name is accepted: the module folder is the one place
    // modules come from.
    if (fileName.empty() || fileName.find('/') != std::string::npos ||
        fileName.find('\\') != std::string::npos || fileName[0] == '.')
        return std::string();
    std::string base = fileName;
    if (EndsWithNoCase(base, ".dll"))
        base.resize(base.size() - 4);
    else if (EndsWithNoCase(base, ".so"))
        return base.compare(0, 3, "lib") == 0 ? base : "lib" + base;
    if (base.empty())
        return std::string();
    return "lib" + base + ".so";
}

bool ModuleRegistry::Load(const std::string& folder, const std::string& fileName, bool start) {
    const std::string libraryName = LibraryFileName(fileName);
    if (libraryName.empty()) {
        logger_->Write(Logger::Error, "bg", "module name '%s' is not a file name", fileName.c_str());
        return false;
    }
    const std::string path = folder + "/" + libraryName;

    ModuleLibrary library;
    std::string error;
    if (!library.Open(path, &error)) {
        logger_->Write(Logger::Error, "bg", "module %s not loaded: %s", fileName.c_str(), error.c_str());
        return false;
    }
    auto getComponent = reinterpret_cast<GetComponentFunction>(library.Symbol("get_component", &error));
    if (!getComponent) {
        logger_->Write(Logger::Error, "bg", "module %s has no get_component: %s", fileName.c_str(),
                       error.c_str());
        return false;
    }

    // A module that was linked so that its own `CD` binds to ours would
    // replace the host's component with its own; put ours back and say so.
    Interface* const bridgeCd = CD;
    // Compares CD with the value saved before module code ran. If it changed, puts the saved value
    // back and logs the stage.
    auto guardCd = [&](const char* stage) {
        if (CD != bridgeCd) {
            CD = bridgeCd;
            logger_->Write(Logger::Error, "bg", "module %s overwrote the bridge's CD in %s; restored",
                           fileName.c_str(), stage);
        }
    };

    Interface* component = getComponent(this);
    guardCd("get_component");
    if (!component) {
        logger_->Write(Logger::Error, "bg", "module %s made no component", fileName.c_str());
        return false;
    }
    // memchr requires a nul inside the fixed array, so an unterminated name is never read past its
    // end. An empty name is refused too.
    if (!memchr(component->name, '\0', sizeof component->name) || component->name[0] == '\0') {
        logger_->Write(Logger::Error, "bg", "module %s gave a component without a valid name",
                       fileName.c_str());
        delete component;
        return false;
    }
    const std::string name(component->name);
    {
        // Names must be unique: a second component with the same name is deleted and the load
        // fails.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& entry : components_) {
            if (entry.name == name) {
                logger_->Write(Logger::Error, "bg", "module %s: component %s is already loaded",
                               fileName.c_str(), name.c_str());
                delete component;
                return false;
            }
        }
    }

    // Services are copied only after the name checks and right before Init, which may use them.
    CopyServices(services_, component);
    bool ok = component->Init();
    guardCd("Init");
    if (!ok) {
        logger_->Write(Logger::Error, "bg", "component %s: Init failed", name.c_str());
        delete component;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A component is registered only after a successful Init, so Route never reaches one whose
        // Init failed.
        components_.push_back(Entry{name, component});
    }
    if (start) {
        ok = component->Start();
        guardCd("Start");
        // A failed Start is logged, but the component stays registered and Load still returns
        // true.
        if (!ok)
            logger_->Write(Logger::Error, "bg", "component %s: Start failed", name.c_str());
    }
    logger_->Write(Logger::Info, "bg", "module %s loaded: component %s", fileName.c_str(), name.c_str());
    return true;
}

void ModuleRegistry::UnloadAll() {
    std::vector<Entry> entries;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping the list out under the lock empties it at once, so Route finds nothing while
        // components stop, and Uninit runs without the lock.
        entries.swap(components_);
    }
    // Goes newest first, so each component stops before any component loaded earlier.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        Interface* const bridgeCd = CD;
        it->component->Uninit();
        delete it->component;
        CD = bridgeCd;
    }
}

Value ModuleRegistry::Route(const char* from, const char* target, int cmd, const Value& arg,
                            Callback callback) {
    Interface* component = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& entry : components_) {
            // A null target matches no entry and gets the error value.
            if (target && entry.name == target) {
                component = entry.component;
                break;
            }
        }
    }
    if (!component) {
        // The caller's callback is dropped: a missing component never answers.
        return Value::ErrorValue(-1002, "no such component");
    }
    return component->OnCall(from, cmd, arg, std::move(callback));
}

}  // namespace bg

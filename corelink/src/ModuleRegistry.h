#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corelink/Admin.h"

namespace bg {

class Interface;
class Logger;
class Content;

// Owns the loaded components and routes calls between them.
class ModuleRegistry : public Admin {
public:
    // services: a component whose service pointers are copied into every
    // registered component.
    ModuleRegistry(const Content* services, Logger* logger);
    ~ModuleRegistry() override;

    Value Route(const char* from, const char* target, int cmd, const Value& arg,
                Callback callback) override;

    // Loads one module file by its Windows-style name from folder.
    bool Load(const std::string& folder, const std::string& fileName, bool start);
    // Uninit and delete every loaded component, newest first.
    void UnloadAll();

    // "Name.dll" -> "libName.so"; "" when the name cannot be a module file.
    static std::string LibraryFileName(const std::string& fileName);

private:
    struct Entry {
        std::string name;
        Interface* component;
    };

    const Content* services_;
    Logger* logger_;
    std::mutex mutex_;
    std::vector<Entry> components_;  // in load order
};

}  // namespace bg

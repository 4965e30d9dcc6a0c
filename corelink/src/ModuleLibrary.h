#pragma once

#include <string>

namespace bg {

// One shared library opened at run time (the operating-system side of
// module loading). The library stays mapped for the rest of the process:
// components made by it may own objects whose code lives there until exit.
class ModuleLibrary {
public:
    // Opens path; on failure returns false and sets *error.
    bool Open(const std::string& path, std::string* error);
    // Address of an exported symbol, or null (with *error set).
    void* Symbol(const char* name, std::string* error);

    // The folder of the running executable.
    static std::string ProgramFolder();

private:
    void* handle_ = nullptr;
};

}  // namespace bg

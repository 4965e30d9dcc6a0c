/*
 * Wraps dlopen and dlsym for one module library, and finds the running executable's folder through
 * /proc/self/exe.
 */
#include "ModuleLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace bg {

bool ModuleLibrary::Open(const std::string& path, std::string* error) {
    // Clears any old error so the message read on failure belongs to this call. error must be
    // non-null.
    dlerror();
    // RTLD_LOCAL keeps the module's symbols out of the global scope, so a
    // later module cannot bind to them by accident.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* text = dlerror();
        *error = text ? text : "dlopen failed";
        return false;
    }
    return true;
}

void* ModuleLibrary::Symbol(const char* name, std::string* error) {
    if (!handle_) {
        *error = "library not open";
        return nullptr;
    }
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        const char* text = dlerror();
        *error = text ? text : std::string("no symbol ") + name;
    }
    return address;
}

std::string ModuleLibrary::ProgramFolder() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the path is built from its length n. A failure falls back to
    // ".", and an executable in the root gives "/".
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    std::string path(buffer, size_t(n));
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace bg

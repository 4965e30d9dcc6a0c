// The shared libraries the dynamic loader maps for a program or module, as ldd reports
// them in the caller's environment: each name with the file it resolves to, or an empty
// path where the loader finds none ("name => not found").
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestProcess.h"

namespace qjtest {

struct LinkedLibrary {
    std::string name;
    std::string path;  // empty: not found
};

// None for a file that is not a dynamic ELF object.
inline std::vector<LinkedLibrary> LinkedLibraries(const std::string& file) {
    std::vector<LinkedLibrary> libraries;
    char magic[4] = {};
    std::ifstream(file, std::ios::binary).read(magic, sizeof magic);
    if (std::string(magic, 4) != "\x7f" "ELF") return libraries;
    TestProcess ldd;
    if (!ldd.Start({"/usr/bin/ldd", file})) return libraries;
    ldd.CloseStdin();
    for (std::string line; ldd.ReadLine(line, 20000);) {
        const size_t arrow = line.find(" => ");
        if (arrow == std::string::npos) continue;
        std::istringstream name(line.substr(0, arrow)), rest(line.substr(arrow + 4));
        LinkedLibrary library;
        name >> library.name;
        rest >> library.path;
        if (library.path.empty() || library.path[0] != '/') library.path.clear();
        libraries.push_back(library);
    }
    ldd.Wait(20000);
    return libraries;
}

}  // namespace qjtest

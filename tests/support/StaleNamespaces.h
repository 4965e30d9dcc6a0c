// Network namespaces that an earlier run of a test made and could not remove (it was
// killed first). A test names its namespaces PREFIX<pid>; those whose process no longer
// exists are removed, the namespaces of runs still going are left alone.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace qjtest {

inline void RemoveStaleNamespaces(std::initializer_list<const char*> prefixes) {
    FILE* list = popen("ip netns list 2>/dev/null", "r");
    if (!list) return;
    char buf[256];
    std::vector<std::string> stale;
    while (std::fgets(buf, sizeof buf, list)) {
        std::string name = buf;
        name = name.substr(0, name.find_first_of(" \n"));
        for (const char* prefix : prefixes) {
            if (name.rfind(prefix, 0) != 0) continue;
            const std::string pid = name.substr(std::strlen(prefix));
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
            if (access(("/proc/" + pid).c_str(), F_OK) != 0) stale.push_back(name);
        }
    }
    pclose(list);
    for (const auto& name : stale) std::system(("ip netns del " + name + " >/dev/null 2>&1").c_str());
}

}  // namespace qjtest

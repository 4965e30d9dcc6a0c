// Network namespaces that an earlier run of a test made and could not remove (it was
// killed first). A test names its namespaces PREFIX<pid>; those whose process no longer
// exists are removed, the namespaces of runs still going are left alone. A prefix may
// hold one '*' standing for any text (several namespaces of one run: "qjlan-*-" matches
// "qjlan-0r-1234" and "qjlan-0n3-1234").
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace qjtest {

// The process id a namespace name carries after prefix, or "" when it does not match.
inline std::string NamespaceOwnerPid(const std::string& name, const std::string& prefix) {
    const size_t star = prefix.find('*');
    std::string pid;
    if (star == std::string::npos) {
        if (name.rfind(prefix, 0) != 0) return "";
        pid = name.substr(prefix.size());
    } else {
        const std::string head = prefix.substr(0, star), tail = prefix.substr(star + 1);
        if (name.rfind(head, 0) != 0) return "";
        const size_t at = tail.empty() ? std::string::npos : name.rfind(tail);
        if (tail.empty() || at == std::string::npos || at < head.size()) return "";
        pid = name.substr(at + tail.size());
    }
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return "";
    return pid;
}

inline void RemoveStaleNamespaces(std::initializer_list<const char*> prefixes) {
    FILE* list = popen("ip netns list 2>/dev/null", "r");
    if (!list) return;
    char buf[256];
    std::vector<std::string> stale;
    while (std::fgets(buf, sizeof buf, list)) {
        std::string name = buf;
        name = name.substr(0, name.find_first_of(" \n"));
        for (const char* prefix : prefixes) {
            const std::string pid = NamespaceOwnerPid(name, prefix);
            if (pid.empty()) continue;
            if (access(("/proc/" + pid).c_str(), F_OK) != 0) stale.push_back(name);
            break;
        }
    }
    pclose(list);
    for (const auto& name : stale) std::system(("ip netns del " + name + " >/dev/null 2>&1").c_str());
}

}  // namespace qjtest

// Which local addresses listen on a TCP port, read from /proc/net/tcp and tcp6, so tests
// can show that a server under QJ_LOOPBACK_ONLY=1 is bound to 127.0.0.1 and nothing else;
// and which ports another process listens on, for tests that run a program whose
// servers take the first free port of a range.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

namespace qjtest {

// Every listening entry of the TCP tables in netFolder ("/proc/net", or a process's
// "/proc/PID/net" for its network namespace): local address in the kernel's hex form
// ("0100007F" is 127.0.0.1, "00000000" any IPv4), port and socket inode.
inline void ForEachListeningSocket(const std::string& netFolder,
                                   const std::function<void(const std::string&, unsigned, unsigned long)>& found) {
    for (const char* table : {"/tcp", "/tcp6"}) {
        std::ifstream in(netFolder + table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") continue;  // 0A: listening
            found(local.substr(0, colon), unsigned(std::stoul(local.substr(colon + 1), nullptr, 16)), inode);
        }
    }
}

inline std::set<std::string> ListeningAddresses(unsigned port) {
    std::set<std::string> found;
    ForEachListeningSocket("/proc/net", [&](const std::string& address, unsigned listening, unsigned long) {
        if (listening == port) found.insert(address);
    });
    return found;
}

// The TCP ports the process listens on: its open sockets matched with the listening
// entries of its network namespace.
inline std::set<unsigned> ListeningPortsOf(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::set<unsigned long> sockets;
    if (DIR* fds = opendir((proc + "/fd").c_str())) {
        while (dirent* entry = readdir(fds)) {
            char target[64] = {};
            const std::string link = proc + "/fd/" + entry->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) > 0) {
                unsigned long inode = 0;
                if (std::sscanf(target, "socket:[%lu]", &inode) == 1) sockets.insert(inode);
            }
        }
        closedir(fds);
    }
    std::set<unsigned> ports;
    ForEachListeningSocket(proc + "/net", [&](const std::string&, unsigned port, unsigned long inode) {
        if (sockets.count(inode)) ports.insert(port);
    });
    return ports;
}

}  // namespace qjtest

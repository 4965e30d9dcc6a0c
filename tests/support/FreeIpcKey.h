// System V keys come from ftok, which keeps only the low 16 bits of a key file's inode:
// key files of test environments running side by side (made and removed all the time,
// their inodes reused at once) can give a key that another test's block holds. A test
// that must make a block under a key of its own, as a stranger or a killed program
// would, first gives the key file one that no block holds.
#pragma once

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qjtest {

// Makes path if needed and, while a block holds its key (proj as the caller's ftok
// uses), moves a new file over it. False when no free key was found.
inline bool GiveKeyFileAFreeKey(const std::string& path, int proj = 'Q') {
    const int made = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (made < 0) return false;
    ::close(made);
    // The replaced files stay open until the end, so that no new file gets their inodes.
    std::vector<int> held;
    bool free = false;
    for (int i = 0; i < 64 && !free; ++i) {
        const key_t key = ::ftok(path.c_str(), proj);
        if (key == -1) break;
        free = ::shmget(key, 0, 0) == -1;
        if (free) break;
        held.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const std::string fresh = path + ".new";
        ::unlink(fresh.c_str());
        const int fd = ::open(fresh.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 || ::close(fd) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) break;
    }
    for (int fd : held)
        if (fd >= 0) ::close(fd);
    return free;
}

}  // namespace qjtest

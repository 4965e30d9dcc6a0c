#include "ProcessHandle.h"

#include "PosixProcessHandle.h"

// Delegates to the POSIX spawner, which returns null on failure.
std::unique_ptr<ProcessHandle> ProcessHandle::Launch(const std::vector<std::string>& argv) {
    return PosixProcessHandle::Spawn(argv);
}

#include "DesktopOpener.h"

#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bg {

bool DesktopOpener::ShowInFolder(const std::string& path) {
    std::string folder = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        size_t slash = path.find_last_of('/');
        folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    }
    // xdg-open would read a leading '-' as an option.
    if (!folder.empty() && folder[0] == '-')
        folder = "./" + folder;

    // The short-lived shell puts the file browser in the background and ends
    // at once, so the browser is reaped by init and the caller waits for
    // nothing. The folder is passed as "$1": the shell never reads it as code.
    const char* argv[] = {"/bin/sh", "-c", "xdg-open \"$1\" >/dev/null 2>&1 &", "sh", folder.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bg

#include "DesktopOpener.h"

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
    // xdg-open takes the first argument as a URL or a file; a leading '-'
    // would be read as an option, so such paths are made explicit.
    if (!folder.empty() && folder[0] == '-')
        folder = "./" + folder;

    const char* argv[] = {"xdg-open", folder.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    // xdg-open returns once the browser was handed the folder; reap it so it
    // leaves no zombie, without holding the caller up for long.
    for (int i = 0; i < 50; ++i) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0)
            return true;
        usleep(20000);
    }
    return true;  // still running: the browser is starting
}

}  // namespace bg

/*
 * Chooses and checks the per-user socket folder and builds socket paths inside it. Get tries the
 * candidate folders in order. SocketPath calls Get on every use, so the folder is created or
 * checked again each time a path is built.
 */
#include "PipeRuntimeDir.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// lstat does not follow links, so a symlink fails S_ISDIR even when it points to a directory.
bool IsPrivateFolder(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        // Our own folder with loose rights (an old umask, a copy): tighten it.
        if (chmod(path.c_str(), 0700) != 0) {
            return false;
        }
    }
    return true;
}

std::string MakePrivateFolder(const std::string& path) {
    // An existing folder is accepted here; IsPrivateFolder then decides whether it may be used.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "pipe folder %s cannot be created, error: %d\n", path.c_str(), errno);
        return std::string();
    }
    if (!IsPrivateFolder(path)) {
        std::fprintf(stderr, "pipe folder %s is not private to this user\n", path.c_str());
        return std::string();
    }
    return path;
}

}  // namespace

std::string PipeRuntimeDir::Get() {
    const char* overridden = std::getenv("QJ_PIPE_DIR");
    // An explicit QJ_PIPE_DIR is final: if it is unusable, the result is empty rather than one of
    // the fallbacks.
    if (overridden && overridden[0] == '/') {
        return MakePrivateFolder(overridden);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat st;
        // The runtime folder is used only when it is a directory owned by this user.
        if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
            return MakePrivateFolder(std::string(runtime) + "/qjscreenshare");
        }
    }
    std::string folder = MakePrivateFolder("/tmp/qjscreenshare-" + std::to_string(geteuid()));
    if (!folder.empty()) {
        return folder;
    }
    // Another account can make that name first; the home folder is the user's own (the
    // host name keeps PCs that share a home over the network apart).
    const char* home = std::getenv("HOME");
    char host[256] = {};
    if (!home || home[0] != '/' || gethostname(host, sizeof host - 1) != 0) {
        return std::string();
    }
    const std::string cache = std::string(home) + "/.cache";
    // The result is ignored; MakePrivateFolder below reports any failure.
    mkdir(cache.c_str(), 0700);
    return MakePrivateFolder(cache + "/qjscreenshare-" + host);
}

std::string PipeRuntimeDir::SocketPath(const std::string& prefix, const std::string& channel) {
    // Rejecting '/', "." and ".." keeps the socket directly inside the private folder.
    if (channel.empty() || channel == "." || channel == ".." || channel.find('/') != std::string::npos ||
        channel.find('\0') != std::string::npos) {
        return std::string();
    }
    std::string folder = Get();
    if (folder.empty()) {
        return std::string();
    }
    std::string path = folder + "/" + prefix + channel;
    // sun_path must also hold the terminating NUL, hence >=.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        std::fprintf(stderr, "pipe name too long: %s\n", path.c_str());
        return std::string();
    }
    return path;
}

// A Unix user made by a test (as root) and removed with it, for tests of what another
// account on the same PC can do to a user's programs and files.
#pragma once

#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "TestProcess.h"

namespace qjtest {

class ScratchUser {
public:
    ScratchUser() = default;
    ScratchUser(const ScratchUser&) = delete;
    ScratchUser& operator=(const ScratchUser&) = delete;
    ~ScratchUser() {
        if (!name_.empty()) Run({"/usr/sbin/userdel", "--force", name_});
    }

    // Why users cannot be made here, or "".
    static std::string CannotMake() {
        if (::geteuid() != 0) return "needs root to make users";
        for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/setpriv"})
            if (::access(tool, X_OK) != 0) return std::string("needs ") + tool + " to make users";
        return "";
    }

    // A user of that name with a group of its own, no home folder and no login shell.
    bool Create(const std::string& name) {
        if (!Run({"/usr/sbin/useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group", name}))
            return false;
        name_ = name;
        const passwd* entry = ::getpwnam(name.c_str());
        if (!entry) return false;
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
        return true;
    }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Makes path (a file, a folder or a link itself) this user's own.
    bool Own(const std::string& path) const { return ::lchown(path.c_str(), uid_, gid_) == 0; }

    // Words run (as root) before the switch to the user: a command that prepares the
    // user's surroundings and then runs the rest of its arguments.
    void SetLauncher(std::vector<std::string> words) { launcher_ = std::move(words); }

    // argv run as this user, with exactly env as its environment.
    std::vector<std::string> As(const std::vector<std::string>& env, const std::vector<std::string>& argv) const {
        std::vector<std::string> full = launcher_;
        const std::vector<std::string> user = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                               "--regid=" + std::to_string(gid_), "--clear-groups", "--",
                                               "/usr/bin/env", "-i"};
        full.insert(full.end(), user.begin(), user.end());
        full.insert(full.end(), env.begin(), env.end());
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }

    // Runs a command to its end; true when it exited with 0. Its output, when asked for.
    static bool Run(const std::vector<std::string>& argv, std::string* out = nullptr) {
        TestProcess process;
        if (!process.Start(argv)) return false;
        process.CloseStdin();
        std::string line, all;
        while (process.ReadLine(line, 60000)) all += line + "\n";
        if (out) *out = all;
        const int status = process.Wait(60000);
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::vector<std::string> launcher_;
};

}  // namespace qjtest

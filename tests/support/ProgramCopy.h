// Programs that a test runs as another account, copied into a folder every account may
// enter. The build tree may sit in a folder only its owner can enter (a home folder is
// 0700 on Debian), where another account can neither run a program nor load a library
// from it. The copy is a fresh /tmp/<prefix>-XXXXXX of mode 0755 holding the programs and
// modules asked for and every library they load from outside the system's folders (what
// ldd finds), removed with its owner. Programs that look for modules beside themselves
// find the copies there; LibraryPath() is for LD_LIBRARY_PATH.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "LinkedLibraries.h"
#include "TempDir.h"
#include "TestProcess.h"

namespace qjtest {

class ProgramCopy {
public:
    // Makes the folder; false (with error()) when it could not.
    bool Create(const std::string& prefix) {
        if (!folder_.Create(prefix)) return Fail("cannot make a folder under /tmp");
        if (::chmod(folder_.path().c_str(), 0755) != 0) return Fail("cannot open " + folder_.path() + " to others");
        copied_.clear();
        return true;
    }

    // Copies a program or module under its own name, with the libraries it loads from
    // outside the system's folders; the copy's path, or "" (with error()).
    std::string Add(const std::string& file) {
        const std::string copy = CopyIn(file);
        if (copy.empty()) return "";
        for (const LinkedLibrary& library : LinkedLibraries(file))
            if (!library.path.empty() && !IsSystemFile(library.path) && CopyIn(library.path).empty()) return "";
        return copy;
    }

    // Add for each regular file of a folder (not its subfolders) whose name passes keep.
    template <typename Keep>
    bool AddFolder(const std::string& folder, Keep keep) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file(error) && keep(name) && Add(entry.path().string()).empty()) return false;
        }
        return !error || Fail("cannot list " + folder + ": " + error.message());
    }

    const std::string& path() const { return folder_.path(); }
    const std::string& LibraryPath() const { return folder_.path(); }
    const std::string& error() const { return error_; }

private:
    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }

    static bool IsSystemFile(const std::string& path) {
        for (const char* prefix : {"/usr/", "/lib/", "/lib64/", "/lib32/", "/libx32/", "/etc/"})
            if (path.rfind(prefix, 0) == 0) return true;
        return false;
    }

    // Copies file into the folder once; readable and, where it was, runnable by all.
    std::string CopyIn(const std::string& file) {
        const std::string copy = folder_.path() + "/" + std::filesystem::path(file).filename().string();
        if (copied_.count(copy)) return copy;
        std::error_code error;
        if (!std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, error)) {
            Fail("cannot copy " + file + ": " + error.message());
            return "";
        }
        struct stat st {};
        const mode_t mode = ::stat(file.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) ? 0755 : 0644;
        if (::chmod(copy.c_str(), mode) != 0) {
            Fail("cannot open " + copy + " to others");
            return "";
        }
        copied_.insert(copy);
        return copy;
    }

    TempDir folder_;
    std::set<std::string> copied_;
    std::string error_;
};

}  // namespace qjtest

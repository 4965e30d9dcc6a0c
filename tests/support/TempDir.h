// A private folder under /tmp for one test (settings, pipes, recordings), removed with
// everything in it when its owner goes.
#pragma once

#include <stdlib.h>

#include <string>
#include <system_error>
#include <filesystem>

namespace qjtest {

class TempDir {
public:
    TempDir() = default;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { Remove(); }

    // Makes a fresh /tmp/<prefix>-XXXXXX (removing one made before); false when it could not.
    bool Create(const std::string& prefix) {
        Remove();
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (!mkdtemp(&pattern[0])) return false;
        path_ = pattern;
        return true;
    }

    // Removes the folder and everything in it; true when nothing is left of it.
    bool Remove() {
        if (path_.empty()) return true;
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        const bool gone = !error && !std::filesystem::exists(path_, error);
        path_.clear();
        return gone;
    }

    // Empty before Create and after Remove.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace qjtest

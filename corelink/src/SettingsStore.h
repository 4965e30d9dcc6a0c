#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "corelink/Settings.h"

namespace bg {

class Logger;

// The settings service. The file is found on first use (so that the program
// can name itself first) and read whole; changes are kept in memory and
// written by a background writer shortly after they happen, by Save, and
// when the store is destroyed.
class SettingsStore : public Settings {
public:
    // nameOf gives the program name on first use; logger may be null.
    SettingsStore(std::function<std::string()> nameOf, Logger* logger);
    ~SettingsStore() override;

    bool Save() override;
    std::string GetStorePath() override;
    bool SetText(const char* key, const char* text) override;
    bool SetText(const std::string& key, const std::string& text) override;
    std::string GetText(const char* key, bool* found) override;
    const char* KeepText(const char* text) override;
    bool Remove(const char* key) override;

    // $XDG_CONFIG_HOME (or ~/.config) / <program name>.conf, the name reduced
    // to characters that are safe in a file name.
    static std::string PathFor(const std::string& programName);

private:
    void EnsureLoadedLocked();
    void MarkDirtyLocked();
    void WriterLoop();

    std::function<std::string()> nameOf_;
    Logger* logger_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool loaded_ = false;
    bool writable_ = true;  // false when an existing file could not be read
    std::string path_;
    std::map<std::string, std::string> entries_;
    uint64_t generation_ = 0;       // bumped by every change
    uint64_t savedGeneration_ = 0;  // last generation on disk
    bool stopping_ = false;
    std::unordered_set<std::string> kept_;

    std::mutex writeMutex_;  // orders whole-file writes
    std::thread writer_;
};

}  // namespace bg

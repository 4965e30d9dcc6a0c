/*
 * Keeps a program's settings as a map from key to text in memory and mirrors it to one file per
 * program under the user's config folder. Reads, changes and GetStorePath take mutex_ and first
 * call EnsureLoadedLocked, which works out the path and reads the file once. Each real change
 * bumps generation_ and wakes the writer thread. WriterLoop waits for a generation not yet saved,
 * lets changes settle, then calls Save, which copies the map under mutex_ and writes the copy
 * outside that lock under writeMutex_. The destructor stops the writer and saves once more, so the
 * last changes reach disk.
 */
#include "SettingsStore.h"

#include <chrono>
#include <cstdlib>

#include "SettingsFile.h"
#include "corelink/Logger.h"

namespace bg {

namespace {
// Changes close together are written once.
constexpr std::chrono::milliseconds kWriteDelay(100);
}  // namespace

SettingsStore::SettingsStore(std::function<std::string()> nameOf, Logger* logger)
    : nameOf_(std::move(nameOf)), logger_(logger) {
    // The thread is started in the body, after every member is constructed, because it uses
    // mutex_, wake_ and the flags at once.
    writer_ = std::thread(&SettingsStore::WriterLoop, this);
}

SettingsStore::~SettingsStore() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // stopping_ is set under mutex_ so the writer cannot miss it between testing its wait
        // condition and going to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
    // The final Save runs after join, so it cannot race the writer. It writes whatever changed
    // since the last save and returns early if nothing was ever loaded.
    Save();
}

// Every byte outside letters, digits, '_', '-' and '.' becomes '_', so "my app/v2" gives
// "my_app_v2". Only the first character is checked for a dot: ".rc" gives "_rc" and "..x" gives
// "_.x". An empty result becomes "corelink".
std::string SettingsStore::PathFor(const std::string& programName) {
    std::string name;
    for (char c : programName) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
        name += safe ? c : '_';
    }
    while (!name.empty() && name[0] == '.')
        name[0] = '_';
    if (name.empty())
        name = "corelink";

    std::string folder;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is ignored. Without HOME the folder is /tmp/.config.
    if (xdg && xdg[0] == '/') {
        folder = xdg;
    } else {
        const char* home = getenv("HOME");
        folder = std::string(home && *home ? home : "/tmp") + "/.config";
    }
    return folder + "/" + name + ".conf";
}

void SettingsStore::EnsureLoadedLocked() {
    if (loaded_)
        return;
    // loaded_ is set before the read, so a failed read is not retried on later calls and the store
    // carries on from memory.
    loaded_ = true;
    // The name callback runs here, on first use, not in the constructor. A missing callback gives
    // the fallback name from PathFor.
    path_ = PathFor(nameOf_ ? nameOf_() : std::string());
    std::string content;
    switch (SettingsFile::Read(path_, &content)) {
    // No file yet: start empty and stay writable, and the first save creates the file.
    case SettingsFile::ReadResult::Missing:
        break;
    case SettingsFile::ReadResult::Failed:
        // Writing now would replace a store we could not read.
        writable_ = false;
        if (logger_)
            logger_->Write(Logger::Error, "bg", "settings file %s cannot be read; changes stay in memory",
                           path_.c_str());
        break;
    case SettingsFile::ReadResult::Ok: {
        int bad = 0;
        entries_ = SettingsFile::Parse(content, &bad);
        if (bad > 0 && logger_)
            logger_->Write(Logger::Error, "bg", "settings file %s: %d malformed lines skipped",
                           path_.c_str(), bad);
        break;
    }
    }
}

void SettingsStore::MarkDirtyLocked() {
    // The writer and Save compare generation_ with savedGeneration_ to tell unsaved changes.
    ++generation_;
    wake_.notify_all();
}

// Returns true when the disk matches memory or nothing was ever loaded. Returns false when the
// store is read-only or the write fails.
bool SettingsStore::Save() {
    // writeMutex_ keeps the writer thread and a direct caller from writing the file at the same
    // time. It is taken before mutex_, and mutex_ is let go during the write, so setters are not
    // held up by disk work.
    std::lock_guard<std::mutex> writeLock(writeMutex_);
    std::string content;
    std::string path;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!loaded_)
            return true;  // nothing was read or changed yet
        if (generation_ == savedGeneration_)
            return writable_;
        if (!writable_)
            return false;
        content = SettingsFile::Serialize(entries_);
        path = path_;
        generation = generation_;
    }
    if (!SettingsFile::WriteAtomically(path, content)) {
        if (logger_)
            logger_->Write(Logger::Error, "bg", "settings file %s cannot be written", path.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A change made during the write raised generation_ past the copied one, so it stays unsaved
    // and the writer wakes again for it.
    if (generation > savedGeneration_)
        savedGeneration_ = generation;
    return true;
}

void SettingsStore::WriterLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A read-only store never wakes for changes, only for stopping.
        wake_.wait(lock, [this] { return stopping_ || (writable_ && generation_ != savedGeneration_); });
        if (stopping_)
            return;
        // Let a burst of changes settle, then write them in one go.
        wake_.wait_for(lock, kWriteDelay, [this] { return stopping_; });
        if (stopping_)
            return;
        // Save takes mutex_ itself, so it has to be released here first.
        lock.unlock();
        bool ok = Save();
        lock.lock();
        // A failed Save leaves the generation unsaved, so the loop tries again after the pause.
        if (!ok)  // do not spin on a folder we cannot write; retry after a pause
            wake_.wait_for(lock, std::chrono::seconds(2), [this] { return stopping_; });
    }
}

std::string SettingsStore::GetStorePath() {
    std::lock_guard<std::mutex> lock(mutex_);
    EnsureLoadedLocked();
    return path_;
}

// A null text is stored as an empty string. A null or empty key is refused.
bool SettingsStore::SetText(const char* key, const char* text) {
    if (!key || !*key)
        return false;
    return SetText(std::string(key), std::string(text ? text : ""));
}

bool SettingsStore::SetText(const std::string& key, const std::string& text) {
    if (key.empty())
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    EnsureLoadedLocked();
    auto it = entries_.find(key);
    // Setting the same text again marks nothing dirty and causes no write.
    if (it != entries_.end() && it->second == text)
        return true;
    entries_[key] = text;
    MarkDirtyLocked();
    return true;
}

std::string SettingsStore::GetText(const char* key, bool* found) {
    // found is cleared first so it reads false on every early return.
    if (found)
        *found = false;
    if (!key)
        return std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    EnsureLoadedLocked();
    auto it = entries_.find(key);
    if (it == entries_.end())
        return std::string();
    if (found)
        *found = true;
    return it->second;
}

const char* SettingsStore::KeepText(const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a pointer to a copy owned by the store, and equal texts share one copy. An
    // unordered_set keeps element addresses across rehashing, so the pointer stays valid as long
    // as the store lives.
    return kept_.insert(text ? text : "").first->c_str();
}

bool SettingsStore::Remove(const char* key) {
    if (!key)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    EnsureLoadedLocked();
    // Removing an absent key returns false and causes no write.
    if (entries_.erase(key) == 0)
        return false;
    MarkDirtyLocked();
    return true;
}

}  // namespace bg

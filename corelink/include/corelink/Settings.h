#pragma once

#include <string>

namespace bg {

// The program's persistent text key/value store: one file per program under
// $XDG_CONFIG_HOME (mode 0600, replaced atomically). Keys and values may hold
// any bytes. Changes are written shortly after they are made, on Save and at
// UninitBridge. Safe to call from any thread.
class Settings {
public:
    virtual ~Settings() {}
    // Writes pending changes now; false when the file could not be written.
    virtual bool Save() = 0;
    virtual std::string GetStorePath() = 0;
    // Stores text (null stores ""); false when key is null or empty.
    virtual bool SetText(const char* key, const char* text) = 0;
    virtual bool SetText(const std::string& key, const std::string& text) = 0;
    // The stored text; "" and *found false when absent.
    virtual std::string GetText(const char* key, bool* found = nullptr) = 0;
    // A copy of text that stays valid until UninitBridge.
    virtual const char* KeepText(const char* text) = 0;
    virtual bool Remove(const char* key) = 0;
};

}  // namespace bg

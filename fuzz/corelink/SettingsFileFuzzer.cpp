#include <cstdint>
#include <cstdlib>
#include <string>

#include "SettingsFile.h"

// Properties: any file parses without crashing, and what it parsed to is
// written and read back unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int bad = 0;
    bg::SettingsFile::Entries entries = bg::SettingsFile::Parse(text, &bad);
    int badAgain = 0;
    bg::SettingsFile::Entries again = bg::SettingsFile::Parse(bg::SettingsFile::Serialize(entries), &badAgain);
    if (again != entries || badAgain != 0)
        std::abort();
    for (const auto& entry : entries) {
        std::string raw;
        if (!bg::SettingsFile::Unescape(bg::SettingsFile::Escape(entry.second), &raw) || raw != entry.second)
            std::abort();
    }
    return 0;
}

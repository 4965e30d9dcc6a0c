#pragma once

#include <map>
#include <string>

namespace bg {

// The text form of the settings store: a comment line, then one "key=value"
// line per entry. Backslash, '=', and control bytes are written as escapes
// (\\ \n \r \t \xHH), so keys and values of any bytes survive a round trip.
class SettingsFile {
public:
    using Entries = std::map<std::string, std::string>;

    static std::string Escape(const std::string& raw);
    // False for a malformed escape.
    static bool Unescape(const std::string& escaped, std::string* raw);

    static std::string Serialize(const Entries& entries);
    // Lines that do not parse are skipped and counted in *badLines.
    static Entries Parse(const std::string& text, int* badLines);

    enum class ReadResult { Ok, Missing, Failed };
    static ReadResult Read(const std::string& path, std::string* content);
    // Writes a temporary file beside path (mode 0600), syncs it and renames it
    // over path, so a reader sees either the old or the new file, never a mix.
    static bool WriteAtomically(const std::string& path, const std::string& content);
    // Creates the folders of path (mode 0700 for new ones).
    static bool MakeParentFolders(const std::string& path);
};

}  // namespace bg

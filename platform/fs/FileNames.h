// File names as a Linux folder holds them: at most 255 bytes, here always UTF-8, and the
// numbered names a folder's next free name is chosen from.
//
// A name's extension is what follows its last dot, unless that dot is the first
// character (".profile" has none) or the extension is too long to be one (a name cut
// to fit would otherwise lose all of its stem). A tar archive's compression keeps its
// ".tar" with it: "backup.tar.gz" has the extension ".tar.gz", as archive tools read it.
// Everything before it is the stem, other dots included: "report.v2.final.pdf" numbers as
// "report.v2.final(1).pdf".
#pragma once

#include <cstddef>
#include <string>

namespace FileNames {

// The longest name one folder entry takes (NAME_MAX on every Linux file system).
constexpr size_t kMaxNameBytes = 255;

// The extension with its dot ("" when there is none) and the stem before it.
struct Parts {
    std::string stem;
    std::string extension;
};
Parts Split(const std::string& name);

// name itself when it fits in maxBytes; otherwise its stem shortened (never inside a
// UTF-8 character) so that stem and extension fit together.
std::string Fit(const std::string& name, size_t maxBytes = kMaxNameBytes);

// The n-th alternative to a taken name: "stem(n).ext" (n >= 1), the stem shortened as
// Fit does when the number would not fit otherwise; n = 0 gives Fit(name).
std::string Numbered(const std::string& name, unsigned n, size_t maxBytes = kMaxNameBytes);

// Any text (UTF-8) made into a name, or part of one, that every common file system takes
// (Linux, NTFS, FAT, the Mac's) and that says no more than the text: a path separator
// ('/', '\') becomes '_'; what those systems refuse or what a file list acts on is
// dropped (':' '*' '?' '"' '<' '>' '|', control characters, bidirectional formatting
// characters, bytes that are not UTF-8); a run of blanks, line breaks and tabs becomes one
// blank; blanks and dots at either end go (Windows drops trailing ones, a leading dot
// hides the file). At most maxCharacters characters are kept, a cut marked by "…" within
// them. "" when nothing is left. Names Windows keeps for devices ("CON", "NUL") are not
// changed: a caller whose text may be one alone puts something before it.
std::string Portable(const std::string& text, size_t maxCharacters = std::string::npos);

}  // namespace FileNames

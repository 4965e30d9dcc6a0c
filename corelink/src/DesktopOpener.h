#pragma once

#include <string>

namespace bg {

// Hands a folder to the desktop's file browser. The path travels as one
// argument vector entry (no shell), so no character in it can become a command.
class DesktopOpener {
public:
    // Opens the folder that holds path (or path itself when it is a folder).
    static bool ShowInFolder(const std::string& path);
};

}  // namespace bg

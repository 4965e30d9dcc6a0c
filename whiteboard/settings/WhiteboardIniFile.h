#pragma once

// The whiteboard's INI file: INI format, user scope, organisation and
// application both the application name; all keys at the top level as text.
// Each call opens the file anew, so every part of the program reads what
// another part wrote last.

#include <QString>

class WhiteboardIniFile {
public:
    static QString Read(const QString& key);
    static void Write(const QString& key, const QString& value);
    // Writes the default of every key that is missing or empty: the hot keys,
    // the screenshot folder (the user's desktop) and the screenshot format.
    static void FillDefaults();
    static QString FileName();
};

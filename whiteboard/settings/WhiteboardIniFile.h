#pragma once

// The whiteboard's INI file: INI format, user scope, organisation and
// application both the application name; all keys at the top level as text.

#include <QString>

class WhiteboardIniFile {
public:
    static QString Read(const QString& key);
    static void Write(const QString& key, const QString& value);
};

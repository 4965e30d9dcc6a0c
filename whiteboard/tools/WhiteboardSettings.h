#pragma once

// The whiteboard's typed access to the bridge's settings store (CD->settings).
// Same encodings as the screen-sharing program's accessors: ints in decimal,
// texts as UTF-8. Without a running bridge every getter returns its default
// and every setter returns false.

#include <QString>

int SettingsGetInt(const char* key, int defaultValue, bool writeBack);
bool SettingsSetInt(const char* key, int value);
// The whole stored text, blanks included; the default when the key is absent.
QString SettingsGetString(const char* key, const QString& defaultValue, bool writeBack);
// value may be null, which stores "".
bool SettingsSetText(const char* key, const char* value);

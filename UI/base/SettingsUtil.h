#pragma once

// Typed access to the bridge's text settings store. Every caller encodes a
// type the same way: ints in decimal, bools "1"/"0", rectangles as
// "left,top,width,height", QStrings as UTF-8. A getter returns its default
// when the key is missing (storing it first when writeBack is true) and also
// when the stored text does not parse as its type.

#include <QRect>
#include <QString>
#include <string>

namespace bg {
class Settings;
}

int SettingsGetInt(bg::Settings* settings, const char* key, int defaultValue, bool writeBack);
bool SettingsGetBool(bg::Settings* settings, const char* key, bool defaultValue, bool writeBack);
QString SettingsGetString(bg::Settings* settings, const char* key, const QString& defaultValue,
                          bool writeBack);
QString SettingsGetStringOr(bg::Settings* settings, const char* key, const QString& defaultValue);
QRect SettingsGetRect(bg::Settings* settings, const char* key, const QRect& defaultValue, bool writeBack);

bool SettingsSetInt(bg::Settings* settings, const char* key, int value);
bool SettingsSetBool(bg::Settings* settings, const char* key, bool value);
bool SettingsSetString(bg::Settings* settings, const char* key, const QString& value);
bool SettingsSetStdString(bg::Settings* settings, const char* key, const std::string& value);
bool SettingsSetRect(bg::Settings* settings, const char* key, const QRect& value);
// text may be null, which stores "".
bool SettingsSetText(bg::Settings* settings, const char* key, const char* text);

#include "WhiteboardSettings.h"

#include <sstream>
#include <string>

#include "SettingsUtil.h"
#include "corelink.h"

namespace {

bg::Settings* Store() {
    return CD ? CD->settings : nullptr;
}

}  // namespace

int SettingsGetInt(const char* key, int defaultValue, bool writeBack) {
    bg::Settings* store = Store();
    if (!store || !key)
        return defaultValue;
    bool found = false;
    const std::string text = store->GetText(key, &found);
    if (!found) {
        if (writeBack)
            SettingsSetInt(key, defaultValue);
        return defaultValue;
    }
    // A stream read: leading blanks skipped, stops at the first non-digit, so
    // "12px" gives 12. Text with no number at all gives the default.
    std::istringstream in(text);
    int value = 0;
    if (!(in >> value))
        return defaultValue;
    return value;
}

bool SettingsSetInt(const char* key, int value) {
    return SettingsSetText(key, std::to_string(value).c_str());
}

QString SettingsGetString(const char* key, const QString& defaultValue, bool writeBack) {
    bg::Settings* store = Store();
    if (!store || !key)
        return defaultValue;
    return ::SettingsGetString(store, key, defaultValue, writeBack);
}

bool SettingsSetText(const char* key, const char* value) {
    bg::Settings* store = Store();
    if (!store || !key)
        return false;
    return ::SettingsSetText(store, key, value);
}

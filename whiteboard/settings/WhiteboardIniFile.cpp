#include "WhiteboardIniFile.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

namespace {

// Organisation and application are both the application name, which the
// whiteboard never sets, so it is the executable's base name.
QSettings* Open() {
    const QString name = QCoreApplication::applicationName();
    return new QSettings(QSettings::IniFormat, QSettings::UserScope, name, name);
}

}  // namespace

QString WhiteboardIniFile::Read(const QString& key) {
    const std::unique_ptr<QSettings> settings(Open());
    return settings->value(key).toString();
}

void WhiteboardIniFile::Write(const QString& key, const QString& value) {
    const std::unique_ptr<QSettings> settings(Open());
    settings->setValue(key, value);
    settings->sync();
}

void WhiteboardIniFile::FillDefaults() {
    const struct {
        const char* key;
        QString value;
    } defaults[] = {
        {"timer", QStringLiteral("Ctrl+M")},
        {"zoom", QStringLiteral("Ctrl+B")},
        {"screen", QStringLiteral("Alt+S")},
        // Wherever this platform keeps the user's desktop.
        {"cutdirectory", QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)},
        {"picformat", QStringLiteral("PNG")},
    };
    const std::unique_ptr<QSettings> settings(Open());
    for (const auto& entry : defaults) {
        if (settings->value(entry.key).toString().isEmpty())
            settings->setValue(entry.key, entry.value);
    }
    settings->sync();
}

QString WhiteboardIniFile::FileName() {
    const std::unique_ptr<QSettings> settings(Open());
    return settings->fileName();
}

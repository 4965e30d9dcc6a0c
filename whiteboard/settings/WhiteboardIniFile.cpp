#include "WhiteboardIniFile.h"

#include <QCoreApplication>
#include <QSettings>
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

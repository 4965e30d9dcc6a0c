// With QJ_SCREENSHOT_DIR set, writes DIR/<name>.png: the X screen as it is
// now (qj-screenshot, beside the test binary), for looking at a window by
// hand. Without it, nothing happens: tests never depend on it.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <cstdlib>

namespace qjtest {

inline void ScreenshotOnRequest(const char* name)
{
    const char* dir = std::getenv("QJ_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    QCoreApplication::processEvents();
    QProcess::execute(QCoreApplication::applicationDirPath() + QStringLiteral("/qj-screenshot"),
                      {QString::fromLocal8Bit(dir) + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png")});
}

}  // namespace qjtest

// Small helpers of the session tests: running the Qt event loop until something holds,
// and reading the host's message envelope.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <string>

#include "RawViewer.h"

namespace sessiontest {

using qjtest::RawViewer;

// Pumps queued signals and socket events until `done` holds or the time runs out.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

inline void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

inline QString Base64(const std::string& bytes) {
    return QString::fromLatin1(QByteArray::fromStdString(bytes).toBase64());
}

inline QJsonObject ParseObject(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

}  // namespace sessiontest

#include "QJScreenShare.h"

#include <QDir>
#include <QGLFormat>
#include <QMetaObject>

#include "QssManager.h"
#include "SettingsUtil.h"
#include "corelink.h"

QJScreenShare::QJScreenShare(int& argc, char** argv)
    : SingleApplication(argc, argv, true, 7, 1000) {
    QMetaObject::invokeMethod(this, "initialize", Qt::QueuedConnection);

    const int loaded = bg::LoadModules("Tessera56_vs.dll", true);
    BridgeLog(bg::Logger::Error, "----> loaded modules count=%d", loaded);

    connect(this, &SingleApplication::receivedMessage, this,
            [this](quint32 instanceId, QByteArray message) { OnInstanceMessage(instanceId, message); },
            Qt::DirectConnection);
}

QJScreenShare::~QJScreenShare() {
    // Only values that were loaded are written back: an instance that never
    // reached its first event-loop turn (a later instance handing over to
    // the running one) must not overwrite the user's settings with defaults.
    if (initialized_)
        SaveSettings();
}

QJScreenShare* QJScreenShare::Instance() {
    return qobject_cast<QJScreenShare*>(QCoreApplication::instance());
}

void QJScreenShare::initialize() {
    if (initialized_)
        return;
    g_dpiScale = GetDpiScale();
    setQuitOnLastWindowClosed(false);
    LoadSettings();
    initialized_ = true;
    emit initialized();
}

void QJScreenShare::LoadSettings() {
    bg::Settings* settings = CD ? CD->settings : nullptr;
    // First run: record whether OpenGL is available at all.
    SettingsGetBool(settings, "Video.OpenGL", QGLFormat::hasOpenGL(), true);
    savePath_ = SettingsGetStringOr(settings, "QJScreen.save.path", QDir::homePath());
    if (savePath_.isEmpty())
        savePath_ = QDir::homePath();
    bitrate_ = SettingsGetInt(settings, "Video.Bitrate", 2000000, false);
    audioSource_ = SettingsGetInt(settings, "Audio.Source", 0, false);
    captureCursor_ = SettingsGetBool(settings, "Video.CaptureCursor", true, false);
    useOpenGL_ = SettingsGetBool(settings, "Video.OpenGL", true, false);
}

void QJScreenShare::SaveSettings() {
    bg::Settings* settings = CD ? CD->settings : nullptr;
    SettingsSetStdString(settings, "QJScreen.save.path", savePath_.toUtf8().toStdString());
    SettingsSetInt(settings, "Video.Bitrate", bitrate_);
    SettingsSetInt(settings, "Audio.Source", audioSource_);
    SettingsSetBool(settings, "Video.CaptureCursor", captureCursor_);
    SettingsSetBool(settings, "Video.OpenGL", useOpenGL_);
}

void QJScreenShare::OnInstanceMessage(quint32 /*instanceId*/, const QByteArray& message) {
    // Whatever the message says, the running instance comes forward; the
    // main window does that once it exists.
    BridgeLog(bg::Logger::Info, "later instance asked to show (%d bytes)", message.size());
    emit showRequested(message);
}

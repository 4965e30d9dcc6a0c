// The application side of the settings window as a plain record, so tests
// can set what the program holds and see every change the window makes.
#pragma once

#include <QStringList>

#include "SettingDialogHost.h"

class RecordingSettingHost : public SettingDialogHost {
public:
    QString SavePath() const override { return savePath; }
    void SetSavePath(const QString& path) override { savePath = path; }
    int Bitrate() const override { return bitrate; }
    void SetBitrate(int value) override { bitrate = value; }
    int AudioSourceIndex() const override { return audioSource; }
    void SetAudioSourceIndex(int value) override { audioSource = value; }
    bool CaptureCursor() const override { return captureCursor; }
    void SetCaptureCursor(bool value) override { captureCursor = value; }
    bool UseOpenGL() const override { return useOpenGL; }
    void SetUseOpenGL(bool value) override { useOpenGL = value; }
    QString WebsiteUrl() const override { return website; }
    QString SettingsFile() const override { return settingsFile; }
    void ShowInFolder(const QString& path) override { shownInFolder << path; }

    QString savePath = QStringLiteral("/tmp");
    int bitrate = 2000000;
    int audioSource = 0;
    bool captureCursor = true;
    bool useOpenGL = false;
    QString website = QStringLiteral("https://www.example.com");
    QString settingsFile = QStringLiteral("/home/pupil/.config/QJScreenShare/settings.ini");
    QStringList shownInFolder;
};

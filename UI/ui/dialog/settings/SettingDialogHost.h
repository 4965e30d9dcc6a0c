#pragma once

#include <QString>

// What the settings window reads and changes of the running program. The
// application object implements it; the window never touches the settings
// store itself: the application writes these values back when it ends.
class SettingDialogHost {
public:
    virtual ~SettingDialogHost() = default;

    // Folder for recordings, received files and quiz results.
    virtual QString SavePath() const = 0;
    virtual void SetSavePath(const QString& path) = 0;

    // Video bit rate of the next share, in bit/s.
    virtual int Bitrate() const = 0;
    virtual void SetBitrate(int bitsPerSecond) = 0;

    // 0 none, 1 microphone, 2 system sound, 3 both.
    virtual int AudioSourceIndex() const = 0;
    virtual void SetAudioSourceIndex(int index) = 0;

    virtual bool CaptureCursor() const = 0;
    virtual void SetCaptureCursor(bool capture) = 0;

    // Whether video views use the OpenGL renderer (takes effect after a restart).
    virtual bool UseOpenGL() const = 0;
    virtual void SetUseOpenGL(bool useOpenGL) = 0;

    // The maker's web site, e.g. "https://www.example.com". The about page
    // opens pages below it only when it is an absolute http or https address.
    virtual QString WebsiteUrl() const = 0;

    // The file the program's settings are kept in; empty when there is none.
    virtual QString SettingsFile() const = 0;

    // Shows the file in the desktop's file browser.
    virtual void ShowInFolder(const QString& path) = 0;
};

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

// The program's settings by name, each read and written under its one key (the only
// place the key is spelled) with the encoding above. A small value around the store:
// whoever makes a window hands it one, and the window never reaches the store itself.
// A null store reads every default and keeps nothing.
class ProgramSettings {
public:
    explicit ProgramSettings(bg::Settings* store = nullptr) : store_(store) {}

    // ---- joining ----
    // The nickname a join offers: the stored one, or fallback, stored at once so that
    // every later join offers the same.
    QString UserName(const QString& fallback) const;
    void SetUserName(const QString& name) const;
    // The host address last typed to join by hand; empty when none was. Earlier
    // versions stored a made-up address before anyone typed one: that is no address a
    // user gave, and reads as empty.
    QString HostAddress() const;
    void SetHostAddress(const QString& address) const;

    // ---- hosting ----
    // The name the last share was created with; empty when none was.
    QString ShareName() const;
    void SetShareName(const QString& name) const;
    // Video bit rate of a share, in bit/s.
    int Bitrate() const;
    void SetBitrate(int bitsPerSecond) const;
    // The shared sound: 0 none, 1 microphone, 2 system sound, 3 both.
    int AudioSource() const;
    void SetAudioSource(int index) const;
    bool CaptureCursor() const;
    void SetCaptureCursor(bool capture) const;
    // Folder for recordings, received files and quiz results; fallback when none is stored.
    QString SavePath(const QString& fallback) const;
    void SetSavePath(const QString& path) const;
    // The area of the desktop last chosen to share: the stored one, or fallback,
    // stored at once.
    QRect SharedArea(const QRect& fallback) const;
    void SetSharedArea(const QRect& area) const;
    // The folder the last files sent to members were chosen from: the stored one, or
    // fallback, stored at once.
    QString SendFolder(const QString& fallback) const;
    void SetSendFolder(const QString& folder) const;

    // ---- the phone app ----
    // The app's download picture kept from the last version check; empty when none.
    QString AppPicturePath() const;
    // The phone app's download page, which the download window's QR codes lead to when
    // no picture was fetched ("app.download.url").
    QString AppDownloadPage() const;
    void SetAppPicturePath(const QString& path) const;
    // Whether the user is asked to update the phone app (true unless turned off).
    bool AskToUpdateApp() const;
    void SetAskToUpdateApp(bool ask) const;

    // ---- the video views ----
    bool UseOpenGL() const;
    // Whether a renderer was ever chosen (by the user or the first run's probe).
    bool UseOpenGLChosen() const;
    void SetUseOpenGL(bool useOpenGL) const;

    // ---- this installation ----
    // The random id this installation joins shares with, so that a host knows it again
    // (a removed pupil stays out) whatever its name or network address; empty when none
    // is stored. Whoever reads it checks its form.
    QString ClientId() const;
    void SetClientId(const QString& id) const;
    // Whether the user is told at the start that the LAN's service discovery is missing
    // (true unless the user asked not to be told again).
    bool TellDiscoveryMissing() const;
    void SetTellDiscoveryMissing(bool tell) const;
    // The file the store is kept in; empty without a store.
    QString StoreFile() const;

    // ---- signing in ----
    // Whether the program signs in by itself at the start, and with which account; a
    // missing key is stored with its default (off, no account).
    bool AutoLogin() const;
    QString Account() const;
    // Stores both and writes the store to its file at once.
    void SetLogin(bool autoLogin, const QString& account) const;
    // The password digest earlier versions kept in the settings file: it is taken out
    // (the key blanked and the store written) and returned; empty when there was none.
    QString TakeLegacyLoginDigest() const;

private:
    bg::Settings* store_;
};


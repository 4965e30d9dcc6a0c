/*
 * Reads and writes typed values in a bg::Settings text store, and names the program's own settings
 * on top of it. Every value is kept as text: Lookup and Store refuse a null store or key, and
 * Extract and Format convert through standard streams. The SettingsGet functions return either the
 * stored value or the given default, writing that default back only when asked and only when the
 * key is absent. ProgramSettings pairs each setting with a key and a default. Only SetLogin and
 * TakeLegacyLoginDigest call Save themselves.
 */
#include "SettingsUtil.h"

#include <sstream>

#include "corelink.h"

namespace {

// The stored text of key; false when the store or the key is missing.
bool Lookup(bg::Settings* settings, const char* key, std::string* text) {
    if (!settings || !key)
        return false;
    // found, not the returned text, is what tells a missing key from one stored as empty text.
    bool found = false;
    *text = settings->GetText(key, &found);
    return found;
}

template <typename T>
bool Extract(const std::string& text, T* value) {
    std::istringstream in(text);
    // Parsing stops at the first character that cannot continue the value, so "12abc" gives 12 and
    // "abc" fails. On failure the caller's value is left as it was.
    T parsed{};
    in >> parsed;
    if (in.fail())
        return false;
    *value = parsed;
    return true;
}

template <typename T>
std::string Format(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

bool Store(bg::Settings* settings, const char* key, const std::string& text) {
    if (!settings || !key)
        return false;
    return settings->SetText(std::string(key), text);
}

}  // namespace

int SettingsGetInt(bg::Settings* settings, const char* key, int defaultValue, bool writeBack) {
    std::string text;
    // Only an absent key writes the default back. A stored value that fails to parse returns the
    // default but stays unchanged in the store.
    if (!Lookup(settings, key, &text)) {
        if (writeBack)
            SettingsSetInt(settings, key, defaultValue);
        return defaultValue;
    }
    int value = defaultValue;
    Extract(text, &value);
    return value;
}

bool SettingsGetBool(bg::Settings* settings, const char* key, bool defaultValue, bool writeBack) {
    std::string text;
    if (!Lookup(settings, key, &text)) {
        if (writeBack)
            SettingsSetBool(settings, key, defaultValue);
        return defaultValue;
    }
    // Besides words, any number other than 0 or 1 also fails and keeps the default.
    bool value = defaultValue;
    Extract(text, &value);  // digit form only: "true"/"false" keep the default
    return value;
}

QString SettingsGetString(bg::Settings* settings, const char* key, const QString& defaultValue,
                          bool writeBack) {
    std::string text;
    if (!Lookup(settings, key, &text)) {
        if (writeBack)
            SettingsSetString(settings, key, defaultValue);
        return defaultValue;
    }
    // Stored text is read as UTF-8, matching SettingsSetString. An empty stored value comes back
    // empty and is not replaced by the default.
    return QString::fromUtf8(text.data(), int(text.size()));
}

QString SettingsGetStringOr(bg::Settings* settings, const char* key, const QString& defaultValue) {
    return SettingsGetString(settings, key, defaultValue, false);
}

QRect SettingsGetRect(bg::Settings* settings, const char* key, const QRect& defaultValue, bool writeBack) {
    std::string text;
    if (!Lookup(settings, key, &text)) {
        if (writeBack)
            SettingsSetRect(settings, key, defaultValue);
        return defaultValue;
    }
    // Four integers with any one character between them.
    std::istringstream in(text);
    int left = 0, top = 0, width = 0, height = 0;
    in >> left;
    in.get();
    in >> top;
    in.get();
    in >> width;
    in.get();
    in >> height;
    // "10,20,300,200" gives QRect(10, 20, 300, 200). Text that ends before the height, or holds a
    // non-number, returns the default without writing it back.
    if (in.fail())
        return defaultValue;
    return QRect(left, top, width, height);
}

bool SettingsSetInt(bg::Settings* settings, const char* key, int value) {
    return Store(settings, key, Format(value));
}

bool SettingsSetBool(bg::Settings* settings, const char* key, bool value) {
    // Writes the digit form that Extract<bool> reads back.
    return Store(settings, key, value ? "1" : "0");
}

bool SettingsSetString(bg::Settings* settings, const char* key, const QString& value) {
    return Store(settings, key, value.toUtf8().toStdString());
}

bool SettingsSetStdString(bg::Settings* settings, const char* key, const std::string& value) {
    return Store(settings, key, value);
}

bool SettingsSetRect(bg::Settings* settings, const char* key, const QRect& value) {
    std::ostringstream out;
    // The comma form that SettingsGetRect reads: width and height, not right and bottom.
    out << value.left() << ',' << value.top() << ',' << value.width() << ',' << value.height();
    return Store(settings, key, out.str());
}

bool SettingsSetText(bg::Settings* settings, const char* key, const char* text) {
    return Store(settings, key, text ? std::string(text) : std::string());
}

namespace {

// These strings are the keys the store holds. Renaming one loses any value already saved under it.
const char kUserNameKey[] = "meeting.user.name";
const char kHostAddressKey[] = "meeting.host.ip";
const char kOldDefaultHostAddress[] = "192.168.1.1";
const char kShareNameKey[] = "share.name";
const char kBitrateKey[] = "Video.Bitrate";
const char kAudioSourceKey[] = "Audio.Source";
const char kCaptureCursorKey[] = "Video.CaptureCursor";
const char kSavePathKey[] = "QJScreen.save.path";
const char kUseOpenGLKey[] = "Video.OpenGL";
const char kSharedAreaKey[] = "SelectRect";
const char kSendFolderKey[] = "select.file.dir";
const char kAppPictureKey[] = "app_qrcode";
const char kAskToUpdateAppKey[] = "tip.updateapp";
const char kAppDownloadPageKey[] = "app.download.url";
const char kDefaultAppDownloadPage[] = "https://www.qjscreenshare.example/download";
const char kClientIdKey[] = "QJScreen.client.id";
const char kDiscoveryTipKey[] = "tip.discovery";
const char kAutoLoginKey[] = "keyauto";
const char kAccountKey[] = "account";
// Earlier versions kept the password digest here; it is only ever blanked now.
const char kLegacyDigestKey[] = "password";

constexpr int kDefaultBitrate = 2000000;

}  // namespace

// A missing name stores fallback, so later calls return that value even if a different fallback is
// passed.
QString ProgramSettings::UserName(const QString& fallback) const {
    return SettingsGetString(store_, kUserNameKey, fallback, true);
}

void ProgramSettings::SetUserName(const QString& name) const { SettingsSetString(store_, kUserNameKey, name); }

QString ProgramSettings::HostAddress() const {
    const QString address = SettingsGetStringOr(store_, kHostAddressKey, QString());
    // The old default address is reported as no address, but the store itself is not rewritten.
    return address == QLatin1String(kOldDefaultHostAddress) ? QString() : address;
}

void ProgramSettings::SetHostAddress(const QString& address) const {
    SettingsSetString(store_, kHostAddressKey, address);
}

QString ProgramSettings::ShareName() const { return SettingsGetStringOr(store_, kShareNameKey, QString()); }

void ProgramSettings::SetShareName(const QString& name) const { SettingsSetString(store_, kShareNameKey, name); }

// No write-back here, so an unset bitrate stays unset and keeps following kDefaultBitrate.
int ProgramSettings::Bitrate() const { return SettingsGetInt(store_, kBitrateKey, kDefaultBitrate, false); }

void ProgramSettings::SetBitrate(int bitsPerSecond) const { SettingsSetInt(store_, kBitrateKey, bitsPerSecond); }

int ProgramSettings::AudioSource() const { return SettingsGetInt(store_, kAudioSourceKey, 0, false); }

void ProgramSettings::SetAudioSource(int index) const { SettingsSetInt(store_, kAudioSourceKey, index); }

bool ProgramSettings::CaptureCursor() const { return SettingsGetBool(store_, kCaptureCursorKey, true, false); }

void ProgramSettings::SetCaptureCursor(bool capture) const { SettingsSetBool(store_, kCaptureCursorKey, capture); }

QString ProgramSettings::SavePath(const QString& fallback) const {
    return SettingsGetStringOr(store_, kSavePathKey, fallback);
}

void ProgramSettings::SetSavePath(const QString& path) const { SettingsSetString(store_, kSavePathKey, path); }

QRect ProgramSettings::SharedArea(const QRect& fallback) const {
    return SettingsGetRect(store_, kSharedAreaKey, fallback, true);
}

void ProgramSettings::SetSharedArea(const QRect& area) const { SettingsSetRect(store_, kSharedAreaKey, area); }

QString ProgramSettings::SendFolder(const QString& fallback) const {
    const QString folder = SettingsGetString(store_, kSendFolderKey, QString(), false);
    // A stored empty folder counts as unset too. The fallback is then stored and returned, even
    // when it is empty itself.
    if (!folder.isEmpty())
        return folder;
    SetSendFolder(fallback);
    return fallback;
}

QString ProgramSettings::AppPicturePath() const { return SettingsGetStringOr(store_, kAppPictureKey, QString()); }

void ProgramSettings::SetAppPicturePath(const QString& path) const { SettingsSetString(store_, kAppPictureKey, path); }

QString ProgramSettings::AppDownloadPage() const {
    // An entry that is blank or only whitespace falls back to the built-in download page.
    const QString page = SettingsGetStringOr(store_, kAppDownloadPageKey, QString()).trimmed();
    return page.isEmpty() ? QString::fromLatin1(kDefaultAppDownloadPage) : page;
}

bool ProgramSettings::AskToUpdateApp() const { return SettingsGetBool(store_, kAskToUpdateAppKey, true, false); }

void ProgramSettings::SetAskToUpdateApp(bool ask) const { SettingsSetBool(store_, kAskToUpdateAppKey, ask); }

void ProgramSettings::SetSendFolder(const QString& folder) const { SettingsSetString(store_, kSendFolderKey, folder); }

bool ProgramSettings::UseOpenGL() const { return SettingsGetBool(store_, kUseOpenGLKey, true, false); }

bool ProgramSettings::UseOpenGLChosen() const {
    // True whenever the key exists, whatever it holds, so a stored choice of false still counts as
    // made.
    std::string text;
    return Lookup(store_, kUseOpenGLKey, &text);
}

void ProgramSettings::SetUseOpenGL(bool useOpenGL) const { SettingsSetBool(store_, kUseOpenGLKey, useOpenGL); }


QString ProgramSettings::ClientId() const { return SettingsGetStringOr(store_, kClientIdKey, QString()); }

void ProgramSettings::SetClientId(const QString& id) const { SettingsSetString(store_, kClientIdKey, id); }

bool ProgramSettings::TellDiscoveryMissing() const { return SettingsGetBool(store_, kDiscoveryTipKey, true, false); }

void ProgramSettings::SetTellDiscoveryMissing(bool tell) const { SettingsSetBool(store_, kDiscoveryTipKey, tell); }

QString ProgramSettings::StoreFile() const {
    // Empty when there is no store.
    return store_ ? QString::fromStdString(store_->GetStorePath()) : QString();
}

// The first read of either login value creates its key with the default.
bool ProgramSettings::AutoLogin() const { return SettingsGetBool(store_, kAutoLoginKey, false, true); }

QString ProgramSettings::Account() const { return SettingsGetString(store_, kAccountKey, QString(), true); }

void ProgramSettings::SetLogin(bool autoLogin, const QString& account) const {
    SettingsSetBool(store_, kAutoLoginKey, autoLogin);
    SettingsSetString(store_, kAccountKey, account);
    // Saved at once, unlike the single-value setters, which only change the store.
    if (store_)
        store_->Save();
}

QString ProgramSettings::TakeLegacyLoginDigest() const {
    // An absent key gets the empty default written back here. An empty digest returns before Save,
    // and that early return is the only path taken when the store is null.
    const QString digest = SettingsGetString(store_, kLegacyDigestKey, QString(), true);
    if (digest.isEmpty())
        return digest;
    // The key stays, holding empty text, so every later call finds it empty and returns at once.
    SettingsSetText(store_, kLegacyDigestKey, "");
    store_->Save();
    return digest;
}

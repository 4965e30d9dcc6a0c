#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>

#include "QrScanState.h"
#include "SettingsUtil.h"

namespace Ui {
class LoginDialog;
}
namespace bg {
class Value;
}
class LoginUserSink;
class SecretStore;

// The sign-in window: account and password, or a WeChat QR code. Every
// sign-in is the account module's work ("Tessera", commands 301-303). The
// dialog keeps the last account and the auto-login choice in the program's
// settings it is handed; the password digest (never the password) is kept only
// while auto-login is on, and then in the desktop's secret store, or a file
// of its own only the user can read, never in the settings file. It signs in
// by itself a second after it is made when the user chose so, and hands a
// successful account sign-in to the application through the sink.
class LoginDialog : public QDialog {
    Q_OBJECT
public:
    // Module commands the dialog sends.
    static constexpr int kLoginByAccountCommand = 301;
    static constexpr int kLoginByWechatCodeCommand = 302;
    static constexpr int kWechatQrLoginCommand = 303;
    // The QR picture is refused above this size.
    static constexpr qint64 kMaxQrPictureBytes = 4 * 1024 * 1024;
    // Name of the file that keeps the auto-login digest when no secret
    // service answers, beside the settings file.
    static constexpr const char* kDigestFileName = "autologin.key";

    // sink may be null (nothing is handed on); it must outlive the dialog.
    explicit LoginDialog(ProgramSettings settings, QWidget* parent = nullptr, LoginUserSink* sink = nullptr);
    ~LoginDialog() override;

    int ScanState() const { return scanState_; }
    // Where the digest goes: "secret service" or "file" ("" before first use).
    std::string DigestStoreKind() const;
    // The file that keeps the digest when no secret service answers: beside the
    // settings' own file; empty when they have none.
    static QString DigestFilePath(const ProgramSettings& settings);

    // The account service's web page at path ("/forgetName", ...), below the
    // configured web address ("account_web", else the program's website).
    // Empty unless that address is an http or https URL with a host.
    static QString AccountWebPage(const QString& path);

    // Whether a click on the sign-in button now would be taken: one within half a
    // second of the last (in any dialog) is not.
    static bool SignInClickTaken();

public slots:
    void slot_autoLogin();
    void slot_write();
    void slot_read();
    void LoginByQRCode(QString wxcode);

private slots:
    void on_pushButton_close_clicked();
    void on_pushButton_login_clicked();
    void on_pushButton_switch_clicked();
    void on_label_forget_password_linkActivated(QString link);
    void on_label_signout_linkActivated(QString link);
    void on_pushButton_refresh_qrcode_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void LoginByAccount(const QString& account, const QString& passwordDigest);
    void SetErrorText(const QString& text);
    void SetScanState(int state);
    void ShowQrCode(const QString& url);
    void OnAccountLoginResult(const bg::Value& result);
    void OnWechatLoginResult(const bg::Value& result);
    void OnQrLoginProgress(const bg::Value& report);
    void OpenAccountPage(const QString& path);
    // Pool thread: fetches the picture into memory and hands it to the label
    // on the GUI thread while the dialog still exists.
    static void DownloadQrImage(const QString& url, QPointer<QWidget> label);
    SecretStore& DigestStore();

    std::unique_ptr<Ui::LoginDialog> ui_;
    const ProgramSettings settings_;
    LoginUserSink* sink_;
    QString accountText_;
    QString passwordDigest_;
    bool autoLogin_ = false;
    bool userSignedIn_ = false;  // the user pressed sign-in with an account and password
    int scanState_ = kQrNone;
    std::unique_ptr<SecretStore> digestStore_;
};

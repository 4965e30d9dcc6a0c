#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <string>

#include "corelink.h"

namespace Ui {
class UserInfoDialog;
}

// The account window the host opens from its title bar (command 210): the
// signed-in user's avatar, display name and id, and three actions: change
// the password (a web page), the user centre (a web page the account service
// names) and log out. Logging out empties the user record, closes the window
// and emits sig_sendState, which the module turns into "vipstate_sig".
class UserInfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit UserInfoDialog(QWidget* parent = nullptr);
    ~UserInfoDialog() override;

    // "show_findpwd" and "show_usercenter" (bool, default true) show or hide
    // those buttons with their separators; "type_name" (text) is the
    // preferred kind of display name ("telphone", "email", "nickname").
    void applyOptions(const bg::ValueMap& options);
    // Name, id and avatar from the user record; run on every show.
    void refreshUserInfo();

    // The password page below the configured account web address
    // ("account_web", else the program's website); "" unless that address
    // is http or https with a host.
    static QString PasswordPage();

signals:
    void sig_sendState();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void on_toolButton_changepwd_clicked();
    void on_toolButton_usercenter_clicked();
    void on_toolButton_loginout_clicked();

private:
    std::unique_ptr<Ui::UserInfoDialog> ui_;
    std::string nameKind_;
};

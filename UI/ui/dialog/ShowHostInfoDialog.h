#pragma once

#include <QDialog>
#include <QStringList>

namespace Ui {
class ShowIPandHostnameDialog;
}
class NoticeWindow;

// Tip with the host's address; hides itself 5 s after it appeared or after
// the last Popup while it showed. It has no title row and no module chrome.
// The addresses and the PC name are the ones a viewer's share list shows for
// this host, so that a teacher can tell pupils which of two same-named shares
// is the real one.
class ShowHostInfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit ShowHostInfoDialog(QWidget* parent = nullptr);
    ~ShowHostInfoDialog() override;

    void SetHostIP(QString address);
    // Every address the share is announced at (one a line) and this PC's name (a line
    // of its own, none when empty); the tip grows to show them.
    void SetHostInfo(const QStringList& addresses, const QString& pcName);
    // Shows the tip, or gives a tip on the screen its full time again.
    void Popup();

    NoticeWindow* Notice() const { return notice_; }

private:
    Ui::ShowIPandHostnameDialog* ui_;
    NoticeWindow* notice_;
};

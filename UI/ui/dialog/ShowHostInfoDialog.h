#pragma once

#include <QDialog>

namespace Ui {
class ShowIPandHostnameDialog;
}
class NoticeWindow;

// Tip with the host's address; hides itself 5 s after it appeared or after
// the last Popup while it showed. It has no title row and no module chrome.
class ShowHostInfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit ShowHostInfoDialog(QWidget* parent = nullptr);
    ~ShowHostInfoDialog() override;

    void SetHostIP(QString address);
    // Shows the tip, or gives a tip on the screen its full time again.
    void Popup();

    NoticeWindow* Notice() const { return notice_; }

private:
    Ui::ShowIPandHostnameDialog* ui_;
    NoticeWindow* notice_;
};

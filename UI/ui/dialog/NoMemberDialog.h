#pragma once

#include <QDialog>

namespace Ui {
class NoMemberDialog;
}
class NoticeWindow;

// Tip telling the host that a tool needs joined members; hides itself 2 s
// after it appeared or after the last Popup while it showed.
class NoMemberDialog : public QDialog {
    Q_OBJECT
public:
    explicit NoMemberDialog(QWidget* parent = nullptr);
    ~NoMemberDialog() override;

    // Shows the tip, or gives a tip on the screen its full time again.
    void Popup();

    NoticeWindow* Notice() const { return notice_; }

private:
    Ui::NoMemberDialog* ui_;
    NoticeWindow* notice_;
};

#pragma once

#include <QDialog>

namespace Ui {
class LockIpDialog;
}
class NoticeWindow;

// Notice that the share was locked or unlocked. It is on the screen painted
// from the moment it appears and closes itself 2 s after it appeared or after
// the last SetLocked while it showed; Esc or any click closes it sooner.
class LockIpDialog : public QDialog {
    Q_OBJECT
public:
    explicit LockIpDialog(QWidget* parent = nullptr);
    ~LockIpDialog() override;

    // Shows the state; a notice on the screen gets its full time again.
    void SetLocked(bool locked);

    NoticeWindow* Notice() const { return notice_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    Ui::LockIpDialog* ui_;
    NoticeWindow* notice_;
};

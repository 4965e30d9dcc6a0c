#pragma once

#include <QDialog>

namespace Ui {
class LockIpDialog;
}

// Short confirmation that the share was locked or unlocked; closes itself
// 1000 ms after the last SetLocked, on Esc or on any click.
class LockIpDialog : public QDialog {
    Q_OBJECT
public:
    explicit LockIpDialog(QWidget* parent = nullptr);
    ~LockIpDialog() override;

    // Shows the state and restarts the close timer.
    void SetLocked(bool locked);

    // Identifier of the last close timer started (0 before the first).
    int CloseTimerId() const { return closeTimerId_; }

protected:
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    Ui::LockIpDialog* ui_;
    int closeTimerId_ = 0;
};

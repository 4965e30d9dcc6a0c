#pragma once

#include <QDialog>

namespace Ui {
class NoMemberDialog;
}

// Tip telling the host that a tool needs joined members; hides itself 2000
// ms after the last Popup.
class NoMemberDialog : public QDialog {
    Q_OBJECT
public:
    explicit NoMemberDialog(QWidget* parent = nullptr);
    ~NoMemberDialog() override;

    // Shows the tip and (re)starts the full hide period.
    void Popup();

    // Identifier of the running hide timer, 0 when none runs.
    int HideTimerId() const { return hideTimerId_; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    Ui::NoMemberDialog* ui_;
    int hideTimerId_ = 0;
};

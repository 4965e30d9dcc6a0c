#pragma once

#include <QDialog>

namespace Ui {
class ShowIPandHostnameDialog;
}

// Tip with the host's address; hides itself 5000 ms after the last Popup.
// It has no title row and no module chrome.
class ShowHostInfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit ShowHostInfoDialog(QWidget* parent = nullptr);
    ~ShowHostInfoDialog() override;

    void SetHostIP(QString address);
    // Shows the tip and (re)starts the full hide period.
    void Popup();

    // Identifier of the running hide timer, 0 when none runs.
    int HideTimerId() const { return hideTimerId_; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    Ui::ShowIPandHostnameDialog* ui_;
    int hideTimerId_ = 0;
};

#pragma once

#include <QDialog>
#include <QStringList>

namespace Ui {
class ShowIPandHostnameDialog;
}

// Tip with the host's address; hides itself 5000 ms after the last Popup.
// It has no title row and no module chrome. The addresses and the PC name are
// the ones a viewer's share list shows for this host, so that a teacher can
// tell pupils which of two same-named shares is the real one.
class ShowHostInfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit ShowHostInfoDialog(QWidget* parent = nullptr);
    ~ShowHostInfoDialog() override;

    void SetHostIP(QString address);
    // Every address the share is announced at (one a line) and this PC's name (a line
    // of its own, none when empty); the tip grows to show them.
    void SetHostInfo(const QStringList& addresses, const QString& pcName);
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

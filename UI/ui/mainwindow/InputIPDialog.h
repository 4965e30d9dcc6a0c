#pragma once

#include <QDialog>

#include "SettingsUtil.h"

namespace Ui {
class InputIPDialog;
}

// Asks for a nickname and a host's IPv4 address, for joining a share that
// was not found on the network. Remembers both in the settings.
class InputIPDialog : public QDialog {
    Q_OBJECT
public:
    explicit InputIPDialog(const ProgramSettings& settings, QWidget* parent = nullptr);
    ~InputIPDialog() override;

    QString GetIP() const;
    QString GetUserName() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void on_pushButton_input_ip_close_clicked();
    void on_pushButton_join_share_clicked();
    void on_lineEdit_IP_textChanged(const QString& text);

private:
    const ProgramSettings settings_;
    Ui::InputIPDialog* ui_;
};

#pragma once

#include <QDialog>

#include "SettingsUtil.h"

namespace Ui {
class InputNameDialog;
}

// Asks for the nickname to join a share picked from the list, and keeps it in settings.
class InputNameDialog : public QDialog {
    Q_OBJECT
public:
    explicit InputNameDialog(const ProgramSettings& settings, QWidget* parent = nullptr);
    ~InputNameDialog() override;

    QString GetName() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void on_pushButton_ok_clicked();
    void on_lineEdit_name_textChanged(const QString& text);
    void on_pushButton_goback_clicked();

private:
    const ProgramSettings settings_;
    Ui::InputNameDialog* ui_;
};

#pragma once

#include <QDialog>

#include <memory>

#include "SettingsUtil.h"

namespace Ui {
class UpdateMobileAppDialog;
}

// Prompt to update the phone app. Ticking its box turns the prompt off
// (ProgramSettings::SetAskToUpdateApp), unticking turns it back on.
class UpdateMobileAppDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateMobileAppDialog(const ProgramSettings& settings, QWidget* parent = nullptr);
    ~UpdateMobileAppDialog() override;

private slots:
    void on_pushbutton_updateapp_close_clicked();
    void on_checkBox_updateapp_toggled(bool checked);

private:
    std::unique_ptr<Ui::UpdateMobileAppDialog> ui_;
    const ProgramSettings settings_;
};

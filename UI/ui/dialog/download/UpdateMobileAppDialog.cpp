/*
 * The close button rejects the dialog, and each toggle of the box writes the opposite of its state
 * to the ask-to-update setting.
 */
#include "UpdateMobileAppDialog.h"

#include "ui_UpdateMobileAppDialog.h"

UpdateMobileAppDialog::UpdateMobileAppDialog(const ProgramSettings& settings, QWidget* parent)
    : QDialog(parent), ui_(new Ui::UpdateMobileAppDialog), settings_(settings)
{
    ui_->setupUi(this);
}

UpdateMobileAppDialog::~UpdateMobileAppDialog() = default;

void UpdateMobileAppDialog::on_pushbutton_updateapp_close_clicked()
{
    reject();
}

void UpdateMobileAppDialog::on_checkBox_updateapp_toggled(bool checked)
{
    // Ticked means do not ask, so checked stores false.
    settings_.SetAskToUpdateApp(!checked);
}

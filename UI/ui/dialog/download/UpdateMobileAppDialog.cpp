#include "UpdateMobileAppDialog.h"

#include "SettingsUtil.h"
#include "corelink.h"
#include "ui_UpdateMobileAppDialog.h"

UpdateMobileAppDialog::UpdateMobileAppDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::UpdateMobileAppDialog)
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
    if (CD && CD->settings)
        SettingsSetBool(CD->settings, "tip.updateapp", !checked);
}

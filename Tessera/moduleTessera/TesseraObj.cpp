#include "TesseraObj.h"

#include "VipData.h"

TesseraObj::TesseraObj() = default;

TesseraObj::~TesseraObj() = default;

void TesseraObj::CheckVersion(bg::Callback callback)
{
    versionChecker_.CheckVersion(std::move(callback));
}

UserInfoDialog* TesseraObj::ShowUserInfoDialog(QWidget* parent)
{
    if (userInfo_) return userInfo_;
    auto* window = new UserInfoDialog(parent);
    userInfo_ = window;
    connect(window, &UserInfoDialog::sig_sendState, this, &TesseraObj::slot_sendSig);
    connect(window, &QDialog::finished, this, [this, window](int) {
        window->deleteLater();
        if (userInfo_ == window) userInfo_ = nullptr;
    });
    return window;
}

void TesseraObj::slot_sendSig()
{
    VipData::Instance()->SendStateSignal();
}

#include "TesseraObj.h"

#include "VipData.h"

TesseraObj::TesseraObj() = default;

TesseraObj::~TesseraObj() = default;

void TesseraObj::CheckVersion(bg::Callback callback)
{
    versionChecker_.CheckVersion(std::move(callback));
}

QWidget* TesseraObj::ShowUserInfoDialog(QWidget* /*parent*/)
{
    if (!userInfo_) BridgeLog(bg::Logger::Error, "user information window is not available in this build");
    return userInfo_;
}

void TesseraObj::slot_sendSig()
{
    VipData::Instance()->SendStateSignal();
}

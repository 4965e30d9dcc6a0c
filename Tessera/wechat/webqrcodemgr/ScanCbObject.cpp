#include "ScanCbObject.h"

ScanCbObject::ScanCbObject()
{
    qRegisterMetaType<ScanCbObject>("ScanCbObject");
}

ScanCbObject::ScanCbObject(const ScanCbObject& other)
    : QObject(nullptr), reportCallback(other.reportCallback), state(other.state), wxcode(other.wxcode)
{
}

ScanCbObject& ScanCbObject::operator=(const ScanCbObject& other)
{
    reportCallback = other.reportCallback;
    state = other.state;
    wxcode = other.wxcode;
    return *this;
}

ScanCbObject::~ScanCbObject() = default;

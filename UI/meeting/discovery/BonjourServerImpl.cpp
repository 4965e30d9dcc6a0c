#include "BonjourServerImpl.h"

#include <arpa/inet.h>

BonjourServerImpl::BonjourServerImpl(DnsSdApi& api, const std::string& instanceName, const std::string& serviceType,
                                     int port)
    : api_(api), name_(FitInstanceName(instanceName)), type_(serviceType), port_(port) {
    api_.TXTRecordCreate(&txt_, 0, nullptr);
    Register();
}

BonjourServerImpl::~BonjourServerImpl() {
    registration_.Reset();
    api_.TXTRecordDeallocate(&txt_);
}

void BonjourServerImpl::Register() {
    DNSServiceRef ref = nullptr;
    DNSServiceErrorType err =
        api_.Register(&ref, 0, 0, name_.c_str(), type_.c_str(), "local", nullptr, htons(static_cast<uint16_t>(port_)),
                      api_.TXTRecordGetLength(&txt_), api_.TXTRecordGetBytesPtr(&txt_), nullptr, nullptr);
    registration_ = ServiceRefHolder(&api_, err == kDNSServiceErr_NoError ? ref : nullptr);
}

void BonjourServerImpl::UpdateTxt(const std::string& key, const std::string& value) {
    if (value.size() > 255) return;  // a TXT value is one length byte long
    api_.TXTRecordSetValue(&txt_, key.c_str(), static_cast<uint8_t>(value.size()), value.data());
    if (!registration_) {
        Register();
        return;
    }
    DNSServiceErrorType err = api_.UpdateRecord(registration_.Get(), nullptr, 0, api_.TXTRecordGetLength(&txt_),
                                                api_.TXTRecordGetBytesPtr(&txt_), 0);
    // A registration whose daemon went away never recovers: publish anew with the current record.
    if (err != kDNSServiceErr_NoError) Register();
}

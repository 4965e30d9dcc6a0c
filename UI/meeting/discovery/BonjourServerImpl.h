// The DNS-SD registration of one share, with its TXT record.
#pragma once

#include "BonjourServer.h"
#include "DnsSdApi.h"
#include "ServiceRefHolder.h"

class BonjourServerImpl : public BonjourServer {
public:
    BonjourServerImpl(DnsSdApi& api, const std::string& instanceName, const std::string& serviceType, int port);
    ~BonjourServerImpl() override;
    BonjourServerImpl(const BonjourServerImpl&) = delete;
    BonjourServerImpl& operator=(const BonjourServerImpl&) = delete;

    void UpdateTxt(const std::string& key, const std::string& value) override;
    bool IsValid() override { return static_cast<bool>(registration_); }

private:
    void Register();

    DnsSdApi& api_;
    std::string name_;
    std::string type_;
    int port_;
    TXTRecordRef txt_;
    ServiceRefHolder registration_;
};

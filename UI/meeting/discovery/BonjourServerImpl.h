// The DNS-SD registration of one share, with its TXT record.
//
// Avahi does not rename a registration whose name is taken on the network: it reports the
// conflict to the registration's reply and drops it. A small worker thread therefore reads
// the replies and registers again under "name (2)", "name (3)", ..., the form of renaming
// that browsers cut off before decoding the share name. The same thread registers again
// once a daemon that went away is back.
#pragma once

#include "BonjourServer.h"
#include "DnsSdApi.h"
#include "ServiceRefHolder.h"
#include "ThreadUtil.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class BonjourServerImpl : public BonjourServer {
public:
    BonjourServerImpl(DnsSdApi& api, const std::string& instanceName, const std::string& serviceType, int port,
                      const TxtEntries& txt = {});
    ~BonjourServerImpl() override;
    BonjourServerImpl(const BonjourServerImpl&) = delete;
    BonjourServerImpl& operator=(const BonjourServerImpl&) = delete;

    void UpdateTxt(const std::string& key, const std::string& value) override;
    bool IsValid() override { return valid_; }

    // The instance name as registered now (with a rename suffix after a conflict).
    std::string RegisteredName();

private:
    // Both need mutex_ held.
    bool Register();
    std::string NameWithSuffix() const;

    static void ThreadEntry(void* self);
    void PollLoop();
    static void DNSSD_API RegisterReply(DNSServiceRef sdRef, DNSServiceFlags flags, DNSServiceErrorType errorCode,
                                        const char* name, const char* regtype, const char* domain, void* context);
    void OnRegisterReply(DNSServiceErrorType errorCode);

    DnsSdApi& api_;
    std::string baseName_;
    std::string type_;
    int port_;
    std::mutex mutex_;  // the registration, the TXT record and the rename state
    TXTRecordRef txt_;
    ServiceRefHolder registration_;
    int socket_ = -1;
    int renameNumber_ = 1;  // 1: the name as given; n > 1: "name (n)"
    bool lost_ = false;     // the daemon dropped the registration; register again
    int64_t nextAttemptNs_ = 0;
    std::vector<ServiceRefHolder> retired_;
    std::atomic<bool> valid_{false};
    std::atomic<bool> stop_{false};
    ThreadHandle thread_ = 0;
};

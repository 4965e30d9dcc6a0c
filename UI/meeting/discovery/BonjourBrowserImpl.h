// Browses one service type on a worker thread, resolving every reported service to its
// IPv4 address, port and lock state.
#pragma once

#include "BonjourBrowser.h"
#include "BonjourBrowserCallback.h"
#include "DnsSdApi.h"
#include "ResolveEntry.h"
#include "ServiceRefHolder.h"
#include "ThreadUtil.h"

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

class BonjourBrowserImpl : public BonjourBrowser {
public:
    BonjourBrowserImpl(DnsSdApi& api, const std::string& serviceType, BonjourBrowserCallback* callback);
    ~BonjourBrowserImpl() override;
    BonjourBrowserImpl(const BonjourBrowserImpl&) = delete;
    BonjourBrowserImpl& operator=(const BonjourBrowserImpl&) = delete;

    bool IsValid() override { return browsing_; }

private:
    static void ThreadEntry(void* self);
    void PollLoop();
    bool StartBrowse();
    void RestartAfterFailure();
    void Notify();
    ResolveEntry* FindEntry(DNSServiceRef ref);

    static void DNSSD_API BrowseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                                      const char* replyDomain, void* context);
    static void DNSSD_API ResolveReply(DNSServiceRef sdRef, DNSServiceFlags, uint32_t interfaceIndex,
                                       DNSServiceErrorType errorCode, const char* fullname, const char* hosttarget,
                                       uint16_t port, uint16_t txtLen, const unsigned char* txtRecord, void* context);
    static void AddressReply(DNSServiceRef sdRef, DNSServiceFlags, uint32_t interfaceIndex,
                             DNSServiceErrorType errorCode, const char* hostname, const struct sockaddr* address,
                             uint32_t ttl, void* context);

    void OnBrowseReply(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                       const char* serviceName, const char* regtype, const char* replyDomain);
    void OnResolveReply(DNSServiceRef sdRef, DNSServiceErrorType errorCode, const char* hosttarget, uint16_t port,
                        uint16_t txtLen, const unsigned char* txtRecord);
    void OnAddressReply(DNSServiceRef sdRef, DNSServiceErrorType errorCode, const struct sockaddr* address);

    DnsSdApi& api_;
    std::string type_;
    BonjourBrowserCallback* callback_ = nullptr;
    ThreadHandle thread_ = 0;
    std::atomic<bool> stop_{false};
    ServiceRefHolder browse_;
    std::atomic<bool> browsing_{false};
    int browseSocket_ = -1;
    // Touched only on the worker thread, and by the destructor after the join.
    std::list<ResolveEntry> entries_;
    // Set by a reply that says the daemon is gone; the handles are then made anew.
    bool browseFailed_ = false;
    int64_t nextBrowseAttemptNs_ = 0;
    // References replaced inside their own reply, released once that reply has returned.
    std::vector<ServiceRefHolder> retired_;
    std::vector<pollfd> pollSet_;
    std::vector<ResolveEntry*> pollEntries_;
};

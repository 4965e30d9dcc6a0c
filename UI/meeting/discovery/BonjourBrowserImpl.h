// Browses one service type on a worker thread, resolving every reported service to its
// IPv4 address, port, host name and lock state.
//
// Anyone on the LAN can announce services, thousands of them, and every operation of
// Avahi's client library is a daemon connection and a thread of its own. So what the
// browser holds is bounded: it knows at most kMaxKnown services by name, resolves and
// reports at most kMaxListed of them, runs at most kMaxLookups resolves and address
// lookups at a time (each given up after kLookupTimeoutNs, tried again later), and keeps
// a resolve open on at most kMaxFollowed reported services, through which their lock
// state follows the host's TXT record. A service known beyond the listed ones gets its
// turn when a listed one goes away.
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
    static constexpr size_t kMaxKnown = 1000;
    static constexpr int kMaxListed = 200;
    static constexpr int kMaxLookups = 8;
    static constexpr int kMaxFollowed = 32;
    static constexpr int64_t kLookupTimeoutNs = 10LL * 1000 * 1000 * 1000;
    static constexpr int64_t kRetryNs = 30LL * 1000 * 1000 * 1000;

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
    // Gives up lookups that took too long and starts the ones that have their turn.
    void ScheduleLookups();
    bool StartResolve(ResolveEntry& entry);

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
    void OnOperationBroken(ResolveEntry& entry);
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
    size_t droppedAdds_ = 0;  // services not taken since the list was last below its bound
    // Set by a reply that says the daemon is gone; the handles are then made anew.
    bool browseFailed_ = false;
    int64_t nextBrowseAttemptNs_ = 0;
    // References replaced inside their own reply, released once that reply has returned.
    std::vector<ServiceRefHolder> retired_;
    std::vector<pollfd> pollSet_;
    std::vector<ResolveEntry*> pollEntries_;
};

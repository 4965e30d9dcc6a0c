#include "BonjourBrowserImpl.h"

#include "TimeUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// The 10 ms wait bounds how long the destructor waits for the worker to see its stop flag.
constexpr int kPollTimeoutMs = 10;
// After the daemon went away, browsing is tried again at this pace until it answers.
constexpr int64_t kBrowseRetryNs = 1000LL * 1000 * 1000;

}  // namespace

BonjourBrowserImpl::BonjourBrowserImpl(DnsSdApi& api, const std::string& serviceType,
                                       BonjourBrowserCallback* callback)
    : api_(api), type_(serviceType) {
    if (!StartBrowse()) return;
    callback_ = callback;
    stop_ = false;
    if (ThreadCreate(&thread_, &BonjourBrowserImpl::ThreadEntry, this) != 0) {
        callback_ = nullptr;
        browse_.Reset();
        browseSocket_ = -1;
        browsing_ = false;
    }
}

BonjourBrowserImpl::~BonjourBrowserImpl() {
    stop_ = true;
    ThreadJoin(&thread_);
    browse_.Reset();
    entries_.clear();
    retired_.clear();
}

bool BonjourBrowserImpl::StartBrowse() {
    DNSServiceRef ref = nullptr;
    DNSServiceErrorType err = api_.Browse(&ref, 0, 0, type_.c_str(), "", &BonjourBrowserImpl::BrowseReply, this);
    if (err != kDNSServiceErr_NoError || !ref) {
        if (ref) api_.RefDeallocate(ref);
        return false;
    }
    browse_ = ServiceRefHolder(&api_, ref);
    browseSocket_ = api_.RefSockFD(ref);
    browseFailed_ = false;
    browsing_ = true;
    return true;
}

void BonjourBrowserImpl::ThreadEntry(void* self) {
    static_cast<BonjourBrowserImpl*>(self)->PollLoop();
}

void BonjourBrowserImpl::RestartAfterFailure() {
    if (browse_) {
        // Every handle of a vanished daemon is dead for good; what it reported is gone too.
        browse_.Reset();
        browseSocket_ = -1;
        browsing_ = false;
        bool hadServices = false;
        for (const auto& e : entries_) hadServices = hadServices || e.stage == ResolveEntry::kComplete;
        entries_.clear();
        if (hadServices) Notify();
        nextBrowseAttemptNs_ = NowNs() + kBrowseRetryNs;
        return;
    }
    if (NowNs() < nextBrowseAttemptNs_) return;
    if (!StartBrowse()) nextBrowseAttemptNs_ = NowNs() + kBrowseRetryNs;
}

void BonjourBrowserImpl::PollLoop() {
    while (!stop_) {
        if (browseFailed_) RestartAfterFailure();
        pollSet_.clear();
        pollEntries_.clear();
        if (browseSocket_ >= 0) {
            pollSet_.push_back({browseSocket_, POLLIN, 0});
            pollEntries_.push_back(nullptr);
        }
        for (auto& entry : entries_) {
            if (entry.stage == ResolveEntry::kComplete || entry.socket < 0) continue;
            pollSet_.push_back({entry.socket, POLLIN, 0});
            pollEntries_.push_back(&entry);
        }
        int ready = poll(pollSet_.data(), pollSet_.size(), kPollTimeoutMs);
        if (ready <= 0) continue;
        for (size_t i = 0; i < pollSet_.size(); ++i) {
            if (!(pollSet_[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ResolveEntry* entry = pollEntries_[i];
            if (!entry) {
                if (api_.ProcessResult(browse_.Get()) != kDNSServiceErr_NoError) browseFailed_ = true;
                // A removal may have freed entries of this pass; they are polled again anew.
                break;
            }
            if (api_.ProcessResult(entry->reference.Get()) != kDNSServiceErr_NoError) {
                // A broken operation is not polled again; the service stays unreported.
                entry->reference.Reset();
                entry->socket = -1;
            }
            retired_.clear();
        }
        retired_.clear();
    }
}

ResolveEntry* BonjourBrowserImpl::FindEntry(DNSServiceRef ref) {
    if (!ref) return nullptr;
    for (auto& entry : entries_) {
        if (entry.reference.Get() == ref) return &entry;
    }
    return nullptr;
}

void BonjourBrowserImpl::Notify() {
    std::vector<BonjourServiceInfo> services;
    for (const auto& entry : entries_) {
        if (entry.stage != ResolveEntry::kComplete) continue;
        services.push_back({entry.name, entry.address, entry.port, entry.lock});
    }
    if (callback_) callback_->OnServicesChanged(services);
}

void BonjourBrowserImpl::BrowseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                                     const char* replyDomain, void* context) {
    static_cast<BonjourBrowserImpl*>(context)->OnBrowseReply(flags, interfaceIndex, errorCode, serviceName, regtype,
                                                              replyDomain);
}

void BonjourBrowserImpl::ResolveReply(DNSServiceRef sdRef, DNSServiceFlags, uint32_t, DNSServiceErrorType errorCode,
                                      const char*, const char* hosttarget, uint16_t port, uint16_t txtLen,
                                      const unsigned char* txtRecord, void* context) {
    static_cast<BonjourBrowserImpl*>(context)->OnResolveReply(sdRef, errorCode, hosttarget, port, txtLen, txtRecord);
}

void BonjourBrowserImpl::AddressReply(DNSServiceRef sdRef, DNSServiceFlags, uint32_t, DNSServiceErrorType errorCode,
                                      const char*, const struct sockaddr* address, uint32_t, void* context) {
    static_cast<BonjourBrowserImpl*>(context)->OnAddressReply(sdRef, errorCode, address);
}

void BonjourBrowserImpl::OnBrowseReply(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                       const char* serviceName, const char* regtype, const char* replyDomain) {
    // A vanished daemon answers with an error and null texts.
    if (errorCode != kDNSServiceErr_NoError) {
        if (errorCode == kDnsSdErrUnknown || errorCode == kDnsSdErrServiceNotRunning) browseFailed_ = true;
        return;
    }
    if (!serviceName || !regtype || !replyDomain) return;
    if (flags & kDNSServiceFlagsAdd) {
        DNSServiceRef ref = nullptr;
        DNSServiceErrorType err = api_.Resolve(&ref, 0, interfaceIndex, serviceName, regtype, replyDomain,
                                               &BonjourBrowserImpl::ResolveReply, this);
        if (err != kDNSServiceErr_NoError || !ref) {
            if (ref) api_.RefDeallocate(ref);
            return;
        }
        ResolveEntry entry;
        entry.reference = ServiceRefHolder(&api_, ref);
        entry.socket = api_.RefSockFD(ref);
        entry.name = serviceName;
        entries_.push_back(std::move(entry));
        return;
    }
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->name == serviceName) {
            // The reply runs on the browse reference, never on this entry's, so it may go now.
            entries_.erase(it);
            break;
        }
    }
    Notify();
}

void BonjourBrowserImpl::OnResolveReply(DNSServiceRef sdRef, DNSServiceErrorType errorCode, const char* hosttarget,
                                        uint16_t port, uint16_t txtLen, const unsigned char* txtRecord) {
    if (errorCode != kDNSServiceErr_NoError || !hosttarget) return;
    uint8_t lockLen = 0;
    const void* lockValue = api_.TXTRecordGetValuePtr(txtLen, txtRecord, "lock", &lockLen);
    ResolveEntry* entry = FindEntry(sdRef);
    if (!entry) return;
    entry->stage = ResolveEntry::kLookingUpAddress;
    entry->port = ntohs(port);
    if (lockValue && lockLen >= 1) {
        entry->lock = std::string(static_cast<const char*>(lockValue), lockLen) == "true";
    }
    DNSServiceRef lookup = nullptr;
    DNSServiceErrorType err = api_.GetAddrInfo(&lookup, kDnsSdFlagsReturnIntermediates, 0, kDnsSdProtocolIPv4,
                                               hosttarget, &BonjourBrowserImpl::AddressReply, this);
    if (err != kDNSServiceErr_NoError) lookup = nullptr;
    // The resolve is still inside its own reply: it is released once the reply has returned.
    retired_.push_back(std::move(entry->reference));
    entry->reference = ServiceRefHolder(&api_, lookup);
    entry->socket = lookup ? api_.RefSockFD(lookup) : -1;
}

void BonjourBrowserImpl::OnAddressReply(DNSServiceRef sdRef, DNSServiceErrorType errorCode,
                                        const struct sockaddr* address) {
    if (errorCode != kDNSServiceErr_NoError || !address || address->sa_family != AF_INET) return;
    char text[16] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(address);
    if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) return;
    ResolveEntry* entry = FindEntry(sdRef);
    if (!entry) return;
    entry->stage = ResolveEntry::kComplete;
    entry->address = text;
    // The first address stands for the service's life; its lookup is no longer needed.
    retired_.push_back(std::move(entry->reference));
    entry->socket = -1;
    Notify();
}

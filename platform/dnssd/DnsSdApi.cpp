/*
 * Loads the DNS-SD client library at run time with dlopen and reaches each function through a
 * pointer found by dlsym. A symbol that is absent turns its wrapper into a failure:
 * kDnsSdErrServiceNotRunning, -1, 0 or nullptr, so a missing library reads as a daemon that is not
 * running. When NetPolicy::LoopbackOnly() holds at construction, every interface index handed to
 * register, browse, resolve and address lookups is replaced by the loopback one. When the library
 * has no DNSServiceGetAddrInfo, GetAddrInfo runs an A or AAAA record query instead and keeps its
 * state in queries_ until RefDeallocate frees that reference. Default gives the one process-wide
 * binding.
 */
#include "DnsSdApi.h"

#include "NetPolicy.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

// One slot per library function; each stays null when dlsym does not find it, and its wrapper
// checks for that before every call. GetAddrInfo has its signature written out with the
// DnsSdGetAddrInfoReply callback type.
struct DnsSdApi::Functions {
    decltype(&::DNSServiceRegister) Register = nullptr;
    decltype(&::DNSServiceUpdateRecord) UpdateRecord = nullptr;
    decltype(&::DNSServiceBrowse) Browse = nullptr;
    decltype(&::DNSServiceResolve) Resolve = nullptr;
    decltype(&::DNSServiceQueryRecord) QueryRecord = nullptr;
    DNSServiceErrorType (*GetAddrInfo)(DNSServiceRef*, DNSServiceFlags, uint32_t, uint32_t, const char*,
                                       DnsSdGetAddrInfoReply, void*) = nullptr;
    decltype(&::DNSServiceRefSockFD) RefSockFD = nullptr;
    decltype(&::DNSServiceProcessResult) ProcessResult = nullptr;
    decltype(&::DNSServiceRefDeallocate) RefDeallocate = nullptr;
    decltype(&::TXTRecordCreate) TxtCreate = nullptr;
    decltype(&::TXTRecordDeallocate) TxtDeallocate = nullptr;
    decltype(&::TXTRecordSetValue) TxtSetValue = nullptr;
    decltype(&::TXTRecordGetLength) TxtGetLength = nullptr;
    decltype(&::TXTRecordGetBytesPtr) TxtGetBytesPtr = nullptr;
    decltype(&::TXTRecordGetValuePtr) TxtGetValuePtr = nullptr;
};

// State for the record-query fallback of GetAddrInfo: the caller's callback and context, and the
// record type asked for, so that replies of another type are dropped.
struct DnsSdApi::AddrInfoQuery {
    DnsSdGetAddrInfoReply callBack;
    void* context;
    uint16_t rrtype;
};

namespace {

// A symbol dlsym cannot find leaves the slot null.
template <typename F>
void Bind(void* handle, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
}

}  // namespace

DnsSdApi::DnsSdApi(const std::string& libraryPath) : fn_(std::make_unique<Functions>()) {
    // The compat library prints a warning to every program that loads it unless told not to.
    setenv("AVAHI_COMPAT_NOWARN", "1", 0);
    if (NetPolicy::LoopbackOnly()) {
        // if_nametoindex gives 0 when there is no "lo"; a zero loopbackIndex_ would mean no
        // confinement at all, hence the replacement below.
        loopbackIndex_ = if_nametoindex("lo");
        // No loopback interface known: an index that names no interface keeps everything local.
        if (loopbackIndex_ == 0) loopbackIndex_ = ~0u;
    }
    // RTLD_NOW resolves every symbol at load, so a library that cannot be fully linked fails here
    // instead of on a later call; RTLD_LOCAL keeps its symbols from resolving those of libraries
    // loaded later.
    handle_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    Bind(handle_, "DNSServiceRegister", fn_->Register);
    Bind(handle_, "DNSServiceUpdateRecord", fn_->UpdateRecord);
    Bind(handle_, "DNSServiceBrowse", fn_->Browse);
    Bind(handle_, "DNSServiceResolve", fn_->Resolve);
    Bind(handle_, "DNSServiceQueryRecord", fn_->QueryRecord);
    Bind(handle_, "DNSServiceGetAddrInfo", fn_->GetAddrInfo);
    Bind(handle_, "DNSServiceRefSockFD", fn_->RefSockFD);
    Bind(handle_, "DNSServiceProcessResult", fn_->ProcessResult);
    Bind(handle_, "DNSServiceRefDeallocate", fn_->RefDeallocate);
    Bind(handle_, "TXTRecordCreate", fn_->TxtCreate);
    Bind(handle_, "TXTRecordDeallocate", fn_->TxtDeallocate);
    Bind(handle_, "TXTRecordSetValue", fn_->TxtSetValue);
    Bind(handle_, "TXTRecordGetLength", fn_->TxtGetLength);
    Bind(handle_, "TXTRecordGetBytesPtr", fn_->TxtGetBytesPtr);
    Bind(handle_, "TXTRecordGetValuePtr", fn_->TxtGetValuePtr);
}

DnsSdApi::~DnsSdApi() {
    // References still open belong to the library; it stays loaded for the process's life
    // when this is the process-wide binding, and test bindings close all their references first.
    if (handle_) dlclose(handle_);
}

// With confinement and "lo" at index 1, a request for index 0 (any interface) or 3 both go out as
// 1; with loopbackIndex_ 0 the caller's index passes through unchanged.
uint32_t DnsSdApi::ConfinedInterface(uint32_t interfaceIndex) const {
    return loopbackIndex_ != 0 ? loopbackIndex_ : interfaceIndex;
}

DnsSdApi& DnsSdApi::Default() {
    static DnsSdApi* api = [] {
        // QJ_DNSSD_LIBRARY replaces the library path only when it is set and not empty. The
        // function-local static makes the first call build the binding exactly once, even across
        // threads.
        const char* path = std::getenv("QJ_DNSSD_LIBRARY");
        // Never destroyed: browsers may still be tearing down during static destruction.
        return new DnsSdApi(path && *path ? path : "libdns_sd.so.1");
    }();
    return *api;
}

DNSServiceErrorType DnsSdApi::Register(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       const char* name, const char* regtype, const char* domain, const char* host,
                                       uint16_t portNetworkOrder, uint16_t txtLen, const void* txtRecord,
                                       DNSServiceRegisterReply callBack, void* context) {
    if (!fn_->Register) return kDnsSdErrServiceNotRunning;
    return fn_->Register(sdRef, flags, ConfinedInterface(interfaceIndex), name, regtype, domain, host, portNetworkOrder, txtLen, txtRecord,
                         callBack, context);
}

DNSServiceErrorType DnsSdApi::UpdateRecord(DNSServiceRef sdRef, DNSRecordRef recordRef, DNSServiceFlags flags,
                                           uint16_t rdlen, const void* rdata, uint32_t ttl) {
    if (!fn_->UpdateRecord || !sdRef) return kDnsSdErrServiceNotRunning;
    return fn_->UpdateRecord(sdRef, recordRef, flags, rdlen, rdata, ttl);
}

DNSServiceErrorType DnsSdApi::Browse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     const char* regtype, const char* domain, DNSServiceBrowseReply callBack,
                                     void* context) {
    if (!fn_->Browse) return kDnsSdErrServiceNotRunning;
    return fn_->Browse(sdRef, flags, ConfinedInterface(interfaceIndex), regtype, domain, callBack, context);
}

DNSServiceErrorType DnsSdApi::Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      const char* name, const char* regtype, const char* domain,
                                      DNSServiceResolveReply callBack, void* context) {
    if (!fn_->Resolve) return kDnsSdErrServiceNotRunning;
    return fn_->Resolve(sdRef, flags, ConfinedInterface(interfaceIndex), name, regtype, domain, callBack, context);
}

DNSServiceErrorType DnsSdApi::GetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                          uint32_t protocol, const char* hostname, DnsSdGetAddrInfoReply callBack,
                                          void* context) {
    // A native DNSServiceGetAddrInfo is used as is; the fallback below needs QueryRecord, a place
    // to store the reference and a host name.
    if (fn_->GetAddrInfo) return fn_->GetAddrInfo(sdRef, flags, ConfinedInterface(interfaceIndex), protocol, hostname, callBack, context);
    if (!fn_->QueryRecord || !sdRef || !hostname) return kDnsSdErrServiceNotRunning;
    auto query = std::make_unique<AddrInfoQuery>();
    query->callBack = callBack;
    query->context = context;
    // Only one family is asked: kDnsSdProtocolIPv6 queries AAAA, and any other protocol value
    // queries A.
    query->rrtype = protocol == kDnsSdProtocolIPv6 ? kDNSServiceType_AAAA : kDNSServiceType_A;
    // The record query knows no intermediate results; every answer is a final one.
    DNSServiceRef ref = nullptr;
    DNSServiceErrorType err =
        fn_->QueryRecord(&ref, 0, ConfinedInterface(interfaceIndex), hostname, query->rrtype, kDNSServiceClass_IN, OnQueryRecordReply,
                         query.get());
    // On failure the query is freed when this returns, and the library was given no reference that
    // could call back with it. A success without a reference is reported as kDnsSdErrUnknown.
    if (err != kDNSServiceErr_NoError || !ref) return err != kDNSServiceErr_NoError ? err : kDnsSdErrUnknown;
    {
        std::lock_guard<std::mutex> lock(queriesMutex_);
        // Moving the unique_ptr keeps the object where it is, so the context pointer already
        // handed to QueryRecord stays valid until RefDeallocate removes this entry.
        queries_[ref] = std::move(query);
    }
    *sdRef = ref;
    return kDNSServiceErr_NoError;
}

// Turns each record answer into the address form GetAddrInfo reports. Errors pass through with a
// null address. A or AAAA data of the expected length is copied unchanged, already in network
// order, into a sockaddr with port 0. Any other type or length is dropped without a call.
void DnsSdApi::OnQueryRecordReply(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                  DNSServiceErrorType errorCode, const char* fullname, uint16_t rrtype,
                                  uint16_t rrclass, uint16_t rdlen, const void* rdata, uint32_t ttl, void* context) {
    auto* query = static_cast<AddrInfoQuery*>(context);
    if (!query || !query->callBack) return;
    if (errorCode != kDNSServiceErr_NoError) {
        query->callBack(sdRef, flags, interfaceIndex, errorCode, fullname, nullptr, ttl, query->context);
        return;
    }
    if (rrtype != query->rrtype || !rdata) return;
    if (rrtype == kDNSServiceType_A && rdlen == 4) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        std::memcpy(&sin.sin_addr, rdata, 4);
        query->callBack(sdRef, flags, interfaceIndex, errorCode, fullname, reinterpret_cast<const sockaddr*>(&sin), ttl,
                        query->context);
    } else if (rrtype == kDNSServiceType_AAAA && rdlen == 16) {
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        std::memcpy(&sin6.sin6_addr, rdata, 16);
        query->callBack(sdRef, flags, interfaceIndex, errorCode, fullname, reinterpret_cast<const sockaddr*>(&sin6),
                        ttl, query->context);
    }
}

int DnsSdApi::RefSockFD(DNSServiceRef sdRef) {
    if (!fn_->RefSockFD || !sdRef) return -1;
    return fn_->RefSockFD(sdRef);
}

DNSServiceErrorType DnsSdApi::ProcessResult(DNSServiceRef sdRef) {
    if (!fn_->ProcessResult || !sdRef) return kDnsSdErrServiceNotRunning;
    return fn_->ProcessResult(sdRef);
}

void DnsSdApi::RefDeallocate(DNSServiceRef sdRef) {
    if (!fn_->RefDeallocate || !sdRef) return;
    // Taken out before the reference is freed: a new query may get the same address at once.
    std::unique_ptr<AddrInfoQuery> query;
    {
        std::lock_guard<std::mutex> lock(queriesMutex_);
        auto it = queries_.find(sdRef);
        if (it != queries_.end()) {
            query = std::move(it->second);
            queries_.erase(it);
        }
    }
    fn_->RefDeallocate(sdRef);
}

void DnsSdApi::TXTRecordCreate(TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer) {
    if (!txtRecord) return;
    if (!fn_->TxtCreate) {
        // Zero-filled so that a record made without the library is still in a defined state for
        // the other TXT wrappers.
        std::memset(txtRecord, 0, sizeof *txtRecord);
        return;
    }
    fn_->TxtCreate(txtRecord, bufferLen, buffer);
}

void DnsSdApi::TXTRecordDeallocate(TXTRecordRef* txtRecord) {
    if (fn_->TxtDeallocate && txtRecord) fn_->TxtDeallocate(txtRecord);
}

DNSServiceErrorType DnsSdApi::TXTRecordSetValue(TXTRecordRef* txtRecord, const char* key, uint8_t valueSize,
                                                const void* value) {
    if (!fn_->TxtSetValue || !txtRecord) return kDnsSdErrServiceNotRunning;
    return fn_->TxtSetValue(txtRecord, key, valueSize, value);
}

uint16_t DnsSdApi::TXTRecordGetLength(const TXTRecordRef* txtRecord) {
    if (!fn_->TxtGetLength || !txtRecord) return 0;
    return fn_->TxtGetLength(txtRecord);
}

const void* DnsSdApi::TXTRecordGetBytesPtr(const TXTRecordRef* txtRecord) {
    if (!fn_->TxtGetBytesPtr || !txtRecord) return nullptr;
    return fn_->TxtGetBytesPtr(txtRecord);
}

const void* DnsSdApi::TXTRecordGetValuePtr(uint16_t txtLen, const void* txtRecord, const char* key,
                                           uint8_t* valueLen) {
    // An empty record returns nullptr without calling the library.
    if (!fn_->TxtGetValuePtr || !txtRecord || txtLen == 0) return nullptr;
    return fn_->TxtGetValuePtr(txtLen, txtRecord, key, valueLen);
}

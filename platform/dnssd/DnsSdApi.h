// The dns_sd.h client interface, bound at run time from a shared library.
//
// When the library or one of its functions is missing, every operation returns
// kDnsSdErrServiceNotRunning, RefSockFD returns -1 and the TXT getters return 0 or null,
// so callers see a service that is not running rather than a crash.
//
// Avahi's compat library has no DNSServiceGetAddrInfo; GetAddrInfo then asks the daemon
// for the host's A record through DNSServiceQueryRecord and reports it in the
// GetAddrInfo reply form, on the reference that GetAddrInfo returned.
//
// Under the loopback-only switch (QJ_LOOPBACK_ONLY=1) every operation is pinned to the
// loopback interface, so that nothing is published or asked for on a real network.
#pragma once

#include <dns_sd.h>
#include <sys/socket.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

// Values of the interface that Avahi's header does not carry.
constexpr DNSServiceErrorType kDnsSdErrServiceNotRunning = -65563;
constexpr DNSServiceErrorType kDnsSdErrUnknown = -65537;
constexpr DNSServiceFlags kDnsSdFlagsReturnIntermediates = 0x1000;
constexpr uint32_t kDnsSdProtocolIPv4 = 0x01;
constexpr uint32_t kDnsSdProtocolIPv6 = 0x02;

typedef void (*DnsSdGetAddrInfoReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      DNSServiceErrorType errorCode, const char* hostname,
                                      const struct sockaddr* address, uint32_t ttl, void* context);

class DnsSdApi {
public:
    // Opens the library at libraryPath (a file name is searched as dlopen searches).
    explicit DnsSdApi(const std::string& libraryPath);
    ~DnsSdApi();
    DnsSdApi(const DnsSdApi&) = delete;
    DnsSdApi& operator=(const DnsSdApi&) = delete;

    // The process's binding of "libdns_sd.so.1" (or of QJ_DNSSD_LIBRARY when set).
    static DnsSdApi& Default();

    bool Loaded() const { return handle_ != nullptr; }
    // The interface index that operations use in place of interfaceIndex.
    uint32_t ConfinedInterface(uint32_t interfaceIndex) const;

    DNSServiceErrorType Register(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex, const char* name,
                                 const char* regtype, const char* domain, const char* host, uint16_t portNetworkOrder,
                                 uint16_t txtLen, const void* txtRecord, DNSServiceRegisterReply callBack,
                                 void* context);
    DNSServiceErrorType UpdateRecord(DNSServiceRef sdRef, DNSRecordRef recordRef, DNSServiceFlags flags,
                                     uint16_t rdlen, const void* rdata, uint32_t ttl);
    DNSServiceErrorType Browse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                               const char* regtype, const char* domain, DNSServiceBrowseReply callBack,
                               void* context);
    DNSServiceErrorType Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                const char* name, const char* regtype, const char* domain,
                                DNSServiceResolveReply callBack, void* context);
    DNSServiceErrorType GetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                    uint32_t protocol, const char* hostname, DnsSdGetAddrInfoReply callBack,
                                    void* context);
    int RefSockFD(DNSServiceRef sdRef);
    DNSServiceErrorType ProcessResult(DNSServiceRef sdRef);
    void RefDeallocate(DNSServiceRef sdRef);

    void TXTRecordCreate(TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer);
    void TXTRecordDeallocate(TXTRecordRef* txtRecord);
    DNSServiceErrorType TXTRecordSetValue(TXTRecordRef* txtRecord, const char* key, uint8_t valueSize,
                                          const void* value);
    uint16_t TXTRecordGetLength(const TXTRecordRef* txtRecord);
    const void* TXTRecordGetBytesPtr(const TXTRecordRef* txtRecord);
    const void* TXTRecordGetValuePtr(uint16_t txtLen, const void* txtRecord, const char* key, uint8_t* valueLen);

private:
    struct AddrInfoQuery;
    static void OnQueryRecordReply(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                   DNSServiceErrorType errorCode, const char* fullname, uint16_t rrtype,
                                   uint16_t rrclass, uint16_t rdlen, const void* rdata, uint32_t ttl, void* context);

    void* handle_ = nullptr;
    uint32_t loopbackIndex_ = 0;  // non-zero under the loopback-only switch
    struct Functions;
    std::unique_ptr<Functions> fn_;
    // GetAddrInfo emulations, released with their reference.
    std::mutex queriesMutex_;
    std::map<DNSServiceRef, std::unique_ptr<AddrInfoQuery>> queries_;
};

// libqj_fake_dnssd: the dns_sd.h client functions answered from a table the test fills in
// (see FakeDnsSd.h). Built for tests only.
#include "FakeDnsSd.h"

#include <dns_sd.h>

#include <arpa/inet.h>
#include <strings.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// C linkage and default visibility keep each function under its plain dns_sd.h name among the
// library's exported symbols, where a dynamic loader or dlsym finds it.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Tells which of the three operations a reference stands for; DNSServiceProcessResult picks the
// reply function's signature by it.
enum RefKind { kBrowseRef, kResolveRef, kQueryRef };

// One queued answer, holding what any of the three reply functions needs; fields a kind does not
// use stay empty.
struct Reply {
    DNSServiceFlags flags = 0;
    uint32_t interfaceIndex = 0;
    DNSServiceErrorType error = kDNSServiceErr_NoError;
    std::string name;  // browse: instance; resolve: full name; query: record name
    std::string regtype;
    std::string domain;
    std::string host;
    uint16_t portNetworkOrder = 0;
    std::string data;  // resolve: TXT record; query: record data
    // Set only on failure replies. DNSServiceProcessResult adds it to gFailuresSent after the
    // caller's reply function returns, so a failure still queued when its reference is deallocated
    // is never counted.
    std::string failureOf;  // a failure of this service's lookup, counted once taken
};

// A default Choice means lookups that never answer, which is also what a service with no entry in
// gChoices gets.
struct Choice {
    int lookup = kFakeLookupNeverAnswers;
    std::string host;
    uint16_t port = 0;
    std::string ipv4;
};

}  // namespace

// The struct behind the opaque DNSServiceRef. Every live one is in gRefs; NewRef creates it and
// only DNSServiceRefDeallocate deletes it.
struct _DNSServiceRef_t {
    RefKind kind = kBrowseRef;
    // An eventfd whose counter is nonzero exactly while replies is non-empty; Queue and
    // DNSServiceProcessResult keep it so.
    int fd = -1;
    uint32_t interfaceIndex = 0;
    std::string regtype;  // browse: the type it follows, without a final dot
    // Set for queries only, and echoed back in each of their replies.
    uint16_t rrtype = 0;
    // Stored untyped; DNSServiceProcessResult casts it back according to kind.
    void* callBack = nullptr;
    void* context = nullptr;
    std::deque<Reply> replies;
};

namespace {

// Guards every global below and every reference's fields and queue; no reply function is called
// while it is held.
std::mutex gMutex;
// Used to vet handles: a reference not in this set is never dereferenced.
std::set<DNSServiceRef> gRefs;
// Duplicates are refused, so a browse that starts replays each service once, in announcement
// order.
std::vector<std::pair<std::string, std::string>> gAnnounced;  // name, type; oldest first
std::map<std::string, Choice> gChoices;
// Keyed by service name; counts delivered lookup failures, resolve and query alike.
std::map<std::string, int> gFailuresSent;
// Keyed by the instance name given to DNSServiceResolve; counts every call that got a reference,
// whatever the choice.
std::map<std::string, int> gResolves;
int gBrowses = 0;

// Lets "_x._tcp." and "_x._tcp" compare equal; only one final dot is removed.
std::string WithoutFinalDot(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// A reply names a concrete interface: a request on any interface (0) is answered as if from
// interface 1.
uint32_t ReplyInterface(uint32_t asked) {
    return asked == kDNSServiceInterfaceIndexAny ? 1 : asked;
}

// With gMutex held.
void Queue(DNSServiceRef ref, Reply reply) {
    // The eventfd is written only when the queue goes from empty to non-empty, so its counter's
    // value never matters; a single read in DNSServiceProcessResult clears it.
    if (ref->replies.empty()) {
        const uint64_t one = 1;
        (void)!write(ref->fd, &one, sizeof one);
    }
    ref->replies.push_back(std::move(reply));
}

// With gMutex held.
DNSServiceRef NewRef(RefKind kind, uint32_t interfaceIndex, void* callBack, void* context) {
    // Nonblocking, so the read in DNSServiceProcessResult cannot hang. A failed eventfd gives
    // null, which each caller reports as kDNSServiceErr_NoMemory.
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return nullptr;
    auto* ref = new _DNSServiceRef_t;
    ref->kind = kind;
    ref->fd = fd;
    ref->interfaceIndex = interfaceIndex;
    ref->callBack = callBack;
    ref->context = context;
    gRefs.insert(ref);
    return ref;
}

// Whatever the browse asked for, the type comes back with a final dot and the domain is "local.";
// a removal has flags 0, that is, no kDNSServiceFlagsAdd.
Reply BrowseReply(DNSServiceRef browse, const std::string& name, bool added) {
    Reply reply;
    reply.flags = added ? kDNSServiceFlagsAdd : 0;
    reply.interfaceIndex = ReplyInterface(browse->interfaceIndex);
    reply.name = name;
    reply.regtype = browse->regtype + ".";
    reply.domain = "local.";
    return reply;
}

// With gMutex held. Reaches only browses whose dot-stripped type matches exactly; resolves and
// queries are untouched.
void TellBrowses(const std::string& name, const std::string& type, bool added) {
    for (DNSServiceRef ref : gRefs) {
        if (ref->kind == kBrowseRef && ref->regtype == type) Queue(ref, BrowseReply(ref, name, added));
    }
}

}  // namespace

FAKE_EXPORT DNSServiceErrorType DNSServiceRegister(DNSServiceRef*, DNSServiceFlags, uint32_t, const char*,
                                                   const char*, const char*, const char*, uint16_t, uint16_t,
                                                   const void*, DNSServiceRegisterReply, void*) {
    return kDNSServiceErr_Unsupported;
}

FAKE_EXPORT DNSServiceErrorType DNSServiceUpdateRecord(DNSServiceRef, DNSRecordRef, DNSServiceFlags, uint16_t,
                                                       const void*, uint32_t) {
    return kDNSServiceErr_Unsupported;
}

FAKE_EXPORT DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t interfaceIndex,
                                                 const char* regtype, const char*, DNSServiceBrowseReply callBack,
                                                 void* context) {
    // The domain may be null here because browse ignores it.
    if (!sdRef || !regtype || !callBack) return kDNSServiceErr_BadParam;
    std::lock_guard<std::mutex> lock(gMutex);
    DNSServiceRef ref = NewRef(kBrowseRef, interfaceIndex, reinterpret_cast<void*>(callBack), context);
    if (!ref) return kDNSServiceErr_NoMemory;
    ref->regtype = WithoutFinalDot(regtype);
    // Counted only once the reference exists; a failed eventfd leaves the count unchanged.
    ++gBrowses;
    // Services already announced for the type are queued before this returns, so the eventfd is
    // readable by the time the caller first polls it.
    for (const auto& service : gAnnounced) {
        if (service.second == ref->regtype) Queue(ref, BrowseReply(ref, service.first, true));
    }
    *sdRef = ref;
    return kDNSServiceErr_NoError;
}

FAKE_EXPORT DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t interfaceIndex,
                                                  const char* name, const char* regtype, const char* domain,
                                                  DNSServiceResolveReply callBack, void* context) {
    if (!sdRef || !name || !regtype || !domain || !callBack) return kDNSServiceErr_BadParam;
    std::lock_guard<std::mutex> lock(gMutex);
    DNSServiceRef ref = NewRef(kResolveRef, interfaceIndex, reinterpret_cast<void*>(callBack), context);
    if (!ref) return kDNSServiceErr_NoMemory;
    // Counted before the choice is read, so a resolve that never answers still shows up in
    // FakeDnsSdResolves.
    ++gResolves[name];
    const auto found = gChoices.find(name);
    // The choice is copied when the resolve starts; a later FakeDnsSdSetLookup does not affect
    // this operation.
    const Choice choice = found != gChoices.end() ? found->second : Choice{};
    Reply reply;
    reply.interfaceIndex = ReplyInterface(interfaceIndex);
    // E.g. name "Room 1", regtype "_x._tcp." and domain "" give "Room 1._x._tcp.local."; a
    // non-empty domain is appended as given.
    reply.name = std::string(name) + "." + WithoutFinalDot(regtype) + "." + (*domain ? domain : "local.");
    // Any other lookup value, kFakeLookupNeverAnswers included, queues nothing; the reference
    // stays silent until it is deallocated.
    if (choice.lookup == kFakeLookupAnswers) {
        reply.host = choice.host;
        reply.portNetworkOrder = htons(choice.port);
        // A one-entry TXT record: a length byte of 10, then the ten characters of lock=false.
        reply.data = std::string("\x0a") + "lock=false";
        Queue(ref, std::move(reply));
    } else if (choice.lookup == kFakeLookupFails) {
        reply.error = kDNSServiceErr_NoSuchName;
        // The failure counts against the instance name; DNSServiceProcessResult passes a null host
        // for any error reply.
        reply.failureOf = name;
        Queue(ref, std::move(reply));
    }
    *sdRef = ref;
    return kDNSServiceErr_NoError;
}

FAKE_EXPORT DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t interfaceIndex,
                                                      const char* fullname, uint16_t rrtype, uint16_t,
                                                      DNSServiceQueryRecordReply callBack, void* context) {
    if (!sdRef || !fullname || !callBack) return kDNSServiceErr_BadParam;
    std::lock_guard<std::mutex> lock(gMutex);
    DNSServiceRef ref = NewRef(kQueryRef, interfaceIndex, reinterpret_cast<void*>(callBack), context);
    if (!ref) return kDNSServiceErr_NoMemory;
    ref->rrtype = rrtype;
    // The service whose host this is decides how the query goes.
    const auto owner = std::find_if(gChoices.begin(), gChoices.end(), [&](const auto& c) {
        // Matches the queried name exactly against each chosen host, and an empty host never
        // matches. If several services share a host, the first in gChoices' name order decides.
        return !c.second.host.empty() && c.second.host == fullname;
    });
    Reply reply;
    reply.interfaceIndex = ReplyInterface(interfaceIndex);
    reply.name = fullname;
    in_addr address{};
    // An answer needs three things: an answering owner, an A query, and an ipv4 string that
    // parses. Otherwise, for example an AAAA query of an answering host, nothing is queued and the
    // query never answers.
    if (owner != gChoices.end() && owner->second.lookup == kFakeLookupAnswers && rrtype == kDNSServiceType_A &&
        inet_pton(AF_INET, owner->second.ipv4.c_str(), &address) == 1) {
        // The four address bytes in network order, as inet_pton stores them.
        reply.data.assign(reinterpret_cast<const char*>(&address), sizeof address);
        Queue(ref, std::move(reply));
    } else if (owner != gChoices.end() && owner->second.lookup == kFakeLookupFails) {
        reply.error = kDNSServiceErr_NoSuchRecord;
        // Counted against the owning service's name, not the host, so FakeDnsSdFailuresSent for a
        // service covers both its resolve and its query failures.
        reply.failureOf = owner->first;
        Queue(ref, std::move(reply));
    }
    *sdRef = ref;
    return kDNSServiceErr_NoError;
}

FAKE_EXPORT int DNSServiceRefSockFD(DNSServiceRef sdRef) {
    std::lock_guard<std::mutex> lock(gMutex);
    // Gives -1 for an unknown or already deallocated reference; only members of gRefs are
    // dereferenced.
    return gRefs.count(sdRef) ? sdRef->fd : -1;
}

FAKE_EXPORT DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef) {
    Reply reply;
    RefKind kind;
    void* callBack;
    void* context;
    uint16_t rrtype;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!gRefs.count(sdRef)) return kDNSServiceErr_BadReference;
        // With nothing queued, returns success without calling the reply function.
        if (sdRef->replies.empty()) return kDNSServiceErr_NoError;
        reply = std::move(sdRef->replies.front());
        sdRef->replies.pop_front();
        // Draining the eventfd as the last reply leaves keeps it readable exactly while replies
        // remain; one read zeroes the counter because the eventfd is not in semaphore mode.
        if (sdRef->replies.empty()) {
            uint64_t count = 0;
            (void)!read(sdRef->fd, &count, sizeof count);
        }
        // Copied out so that the reply function runs without the lock and nothing below reads
        // sdRef, which the reply function may deallocate.
        kind = sdRef->kind;
        callBack = sdRef->callBack;
        context = sdRef->context;
        rrtype = sdRef->rrtype;
    }
    // Outside the lock: the reply function may start or end operations, sdRef among them.
    switch (kind) {
    case kBrowseRef:
        // The stored flags pass through, so the caller can tell an addition from a removal.
        reinterpret_cast<DNSServiceBrowseReply>(callBack)(sdRef, reply.flags, reply.interfaceIndex, reply.error,
                                                          reply.name.c_str(), reply.regtype.c_str(),
                                                          reply.domain.c_str(), context);
        break;
    case kResolveRef:
        // The flags are always 0. The host is null on error. The TXT length and pointer come from
        // reply.data, which is empty on failure.
        reinterpret_cast<DNSServiceResolveReply>(callBack)(
            sdRef, 0, reply.interfaceIndex, reply.error, reply.name.c_str(),
            reply.error == kDNSServiceErr_NoError ? reply.host.c_str() : nullptr, reply.portNetworkOrder,
            static_cast<uint16_t>(reply.data.size()), reinterpret_cast<const unsigned char*>(reply.data.data()),
            context);
        break;
    case kQueryRef:
        // Always the Add flag, class IN and a TTL of 120; the rdata pointer is null when the data
        // is empty, as on failure.
        reinterpret_cast<DNSServiceQueryRecordReply>(callBack)(
            sdRef, kDNSServiceFlagsAdd, reply.interfaceIndex, reply.error, reply.name.c_str(), rrtype,
            kDNSServiceClass_IN, static_cast<uint16_t>(reply.data.size()),
            reply.data.empty() ? nullptr : reply.data.data(), 120, context);
        break;
    }
    // Counted only after the reply function has returned, under a fresh lock, so a test that sees
    // the count knows the caller has finished handling that failure.
    if (!reply.failureOf.empty()) {
        std::lock_guard<std::mutex> lock(gMutex);
        ++gFailuresSent[reply.failureOf];
    }
    return kDNSServiceErr_NoError;
}

FAKE_EXPORT void DNSServiceRefDeallocate(DNSServiceRef sdRef) {
    std::lock_guard<std::mutex> lock(gMutex);
    // Deallocating an unknown reference, or the same one twice, does nothing.
    if (!gRefs.erase(sdRef)) return;
    // Replies still queued are dropped with the reference and their failures are never counted.
    close(sdRef->fd);
    delete sdRef;
}

// TXT records: the record's bytes live in a string that the TXTRecordRef points to.
namespace {

// The opaque bytes of TXTRecordRef hold a pointer to a heap std::string. This returns a reference
// to that slot so that create and deallocate can set it.
std::string*& TxtBytes(TXTRecordRef* txt) {
    static_assert(sizeof(std::string*) <= sizeof txt->PrivateData, "TXTRecordRef holds a pointer");
    return *reinterpret_cast<std::string**>(txt->PrivateData);
}

// Case-insensitive match of an entry "key" or "key=value" that reads at most entryLen bytes: key
// "Lock" matches "lock=false" and "lock", but not "locked=1".
bool SameKey(const char* entry, size_t entryLen, const char* key) {
    const size_t keyLen = std::strlen(key);
    if (keyLen > entryLen || (keyLen < entryLen && entry[keyLen] != '=')) return false;
    return strncasecmp(entry, key, keyLen) == 0;
}

}  // namespace

FAKE_EXPORT void TXTRecordCreate(TXTRecordRef* txtRecord, uint16_t, void*) {
    // The caller's buffer and its size are ignored; the bytes grow in the string, which only
    // TXTRecordDeallocate frees.
    TxtBytes(txtRecord) = new std::string;
}

FAKE_EXPORT void TXTRecordDeallocate(TXTRecordRef* txtRecord) {
    delete TxtBytes(txtRecord);
    // Cleared so that a second deallocate deletes null.
    TxtBytes(txtRecord) = nullptr;
}

FAKE_EXPORT DNSServiceErrorType TXTRecordSetValue(TXTRecordRef* txtRecord, const char* key, uint8_t valueSize,
                                                  const void* value) {
    std::string* bytes = TxtBytes(txtRecord);
    // A null or empty key is refused. With a null value, valueSize is ignored and the entry is the
    // bare key.
    if (!bytes || !key || !*key) return kDNSServiceErr_BadParam;
    std::string entry = key;
    if (value) entry += '=' + std::string(static_cast<const char*>(value), valueSize);
    // The entry must fit its single length byte.
    if (entry.size() > 255) return kDNSServiceErr_Invalid;
    std::string kept;
    // Rebuilds the record without any entry of the same key, then appends the new entry. Setting a
    // key again therefore moves it last: [3]a=1[3]b=2 with a set to 9 becomes [3]b=2[3]a=9.
    for (size_t at = 0; at < bytes->size();) {
        const size_t len = static_cast<unsigned char>((*bytes)[at]);
        if (!SameKey(bytes->data() + at + 1, len, key)) kept.append(*bytes, at, len + 1);
        at += len + 1;
    }
    kept += static_cast<char>(entry.size());
    kept += entry;
    *bytes = std::move(kept);
    return kDNSServiceErr_NoError;
}

FAKE_EXPORT uint16_t TXTRecordGetLength(const TXTRecordRef* txtRecord) {
    const std::string* bytes = TxtBytes(const_cast<TXTRecordRef*>(txtRecord));
    // Before create or after deallocate the pointer is null, which reads as length 0.
    return bytes ? static_cast<uint16_t>(bytes->size()) : 0;
}

FAKE_EXPORT const void* TXTRecordGetBytesPtr(const TXTRecordRef* txtRecord) {
    const std::string* bytes = TxtBytes(const_cast<TXTRecordRef*>(txtRecord));
    return bytes ? bytes->data() : nullptr;
}

FAKE_EXPORT const void* TXTRecordGetValuePtr(uint16_t txtLen, const void* txtRecord, const char* key,
                                             uint8_t* valueLen) {
    const auto* bytes = static_cast<const char*>(txtRecord);
    if (!bytes || !key) return nullptr;
    // Walks the length-prefixed entries and returns the first whose key matches.
    for (size_t at = 0; at < txtLen;) {
        const size_t len = static_cast<unsigned char>(bytes[at]);
        // An entry that runs past txtLen ends the search with null.
        if (at + 1 + len > txtLen) return nullptr;
        const char* entry = bytes + at + 1;
        if (SameKey(entry, len, key)) {
            const size_t keyLen = std::strlen(key);
            // A bare key without '=' has no value: returns null and leaves valueLen untouched.
            if (keyLen == len) return nullptr;
            // E.g. entry lock=false: len 10 and keyLen 4 give valueLen 5 and a pointer to "false".
            if (valueLen) *valueLen = static_cast<uint8_t>(len - keyLen - 1);
            return entry + keyLen + 1;
        }
        at += len + 1;
    }
    return nullptr;
}

// The test's side.

FAKE_EXPORT void FakeDnsSdReset() {
    // gRefs is not cleared, so open references keep their queued replies and still count in
    // FakeDnsSdOpenRefs.
    std::lock_guard<std::mutex> lock(gMutex);
    gAnnounced.clear();
    gChoices.clear();
    gFailuresSent.clear();
    gResolves.clear();
    gBrowses = 0;
}

FAKE_EXPORT void FakeDnsSdAnnounce(const char* name, const char* regtype) {
    std::lock_guard<std::mutex> lock(gMutex);
    const std::pair<std::string, std::string> service(name, WithoutFinalDot(regtype));
    // Announcing the same pair again is a no-op, so running browses hear a single Add.
    if (std::find(gAnnounced.begin(), gAnnounced.end(), service) != gAnnounced.end()) return;
    gAnnounced.push_back(service);
    TellBrowses(service.first, service.second, true);
}

FAKE_EXPORT void FakeDnsSdAnnounceQuietly(const char* name, const char* regtype) {
    std::lock_guard<std::mutex> lock(gMutex);
    const std::pair<std::string, std::string> service(name, WithoutFinalDot(regtype));
    // Recorded without telling running browses; only browses started later replay it.
    if (std::find(gAnnounced.begin(), gAnnounced.end(), service) == gAnnounced.end()) gAnnounced.push_back(service);
}

FAKE_EXPORT int FakeDnsSdBrowses() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gBrowses;
}

FAKE_EXPORT void FakeDnsSdWithdraw(const char* name, const char* regtype) {
    std::lock_guard<std::mutex> lock(gMutex);
    const std::pair<std::string, std::string> service(name, WithoutFinalDot(regtype));
    const auto found = std::find(gAnnounced.begin(), gAnnounced.end(), service);
    if (found == gAnnounced.end()) return;
    // Every running browse of the type hears the removal, including browses that never heard a
    // quiet announcement.
    gAnnounced.erase(found);
    TellBrowses(service.first, service.second, false);
}

FAKE_EXPORT void FakeDnsSdSetLookup(const char* name, int lookup, const char* host, uint16_t port,
                                    const char* ipv4) {
    std::lock_guard<std::mutex> lock(gMutex);
    // Overwrites any earlier choice for the name. A null host or ipv4 becomes empty, and an empty
    // host is never matched by a query.
    gChoices[name] = Choice{lookup, host ? host : "", port, ipv4 ? ipv4 : ""};
}

FAKE_EXPORT int FakeDnsSdFailuresSent(const char* name) {
    std::lock_guard<std::mutex> lock(gMutex);
    const auto found = gFailuresSent.find(name);
    // A name that never failed gives 0.
    return found != gFailuresSent.end() ? found->second : 0;
}

FAKE_EXPORT int FakeDnsSdResolves(const char* name) {
    std::lock_guard<std::mutex> lock(gMutex);
    const auto found = gResolves.find(name);
    return found != gResolves.end() ? found->second : 0;
}

FAKE_EXPORT int FakeDnsSdOpenRefs() {
    std::lock_guard<std::mutex> lock(gMutex);
    return static_cast<int>(gRefs.size());
}

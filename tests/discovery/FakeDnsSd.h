// The control side of libqj_fake_dnssd, a stand-in DNS-SD client library for tests: the
// dns_sd.h functions it exports answer from a table of services the test fills in, and
// nothing ever goes to a daemon or the network.
//
// Every reference has an eventfd of its own, readable while replies wait, so that a
// caller polls it as it polls the real library's sockets; DNSServiceProcessResult hands
// out one waiting reply. A browse reports the services announced for its type when it
// starts and every announcement and withdrawal after that. A resolve of a service, and a
// record query of its host's A record, answer, fail or never answer as the test chose
// for that service when the operation starts.
//
// The test reaches the control functions through FakeDnsSd, which opens the same
// library that DnsSdApi opens (one copy per process).
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>

extern "C" {
// How lookups (resolve, address query) of a service go.
enum FakeDnsSdLookup { kFakeLookupAnswers = 0, kFakeLookupFails = 1, kFakeLookupNeverAnswers = 2 };

typedef void (*FakeDnsSdResetFn)();
typedef void (*FakeDnsSdAnnounceFn)(const char* name, const char* regtype);
typedef void (*FakeDnsSdWithdrawFn)(const char* name, const char* regtype);
typedef void (*FakeDnsSdSetLookupFn)(const char* name, int lookup, const char* host, uint16_t port,
                                     const char* ipv4);
typedef int (*FakeDnsSdCountFn)(const char* name);
typedef int (*FakeDnsSdOpenRefsFn)();
}

class FakeDnsSd {
public:
    explicit FakeDnsSd(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) return;
        reset_ = reinterpret_cast<FakeDnsSdResetFn>(dlsym(handle_, "FakeDnsSdReset"));
        announce_ = reinterpret_cast<FakeDnsSdAnnounceFn>(dlsym(handle_, "FakeDnsSdAnnounce"));
        withdraw_ = reinterpret_cast<FakeDnsSdWithdrawFn>(dlsym(handle_, "FakeDnsSdWithdraw"));
        setLookup_ = reinterpret_cast<FakeDnsSdSetLookupFn>(dlsym(handle_, "FakeDnsSdSetLookup"));
        failuresSent_ = reinterpret_cast<FakeDnsSdCountFn>(dlsym(handle_, "FakeDnsSdFailuresSent"));
        resolves_ = reinterpret_cast<FakeDnsSdCountFn>(dlsym(handle_, "FakeDnsSdResolves"));
        openRefs_ = reinterpret_cast<FakeDnsSdOpenRefsFn>(dlsym(handle_, "FakeDnsSdOpenRefs"));
        announceQuietly_ = reinterpret_cast<FakeDnsSdAnnounceFn>(dlsym(handle_, "FakeDnsSdAnnounceQuietly"));
        browses_ = reinterpret_cast<FakeDnsSdOpenRefsFn>(dlsym(handle_, "FakeDnsSdBrowses"));
    }
    ~FakeDnsSd() {
        if (handle_) dlclose(handle_);
    }
    FakeDnsSd(const FakeDnsSd&) = delete;
    FakeDnsSd& operator=(const FakeDnsSd&) = delete;

    bool Loaded() const {
        return reset_ && announce_ && withdraw_ && setLookup_ && failuresSent_ && resolves_ && openRefs_ &&
               announceQuietly_ && browses_;
    }
    // Forgets every service and choice; references still open stay open.
    void Reset() { reset_(); }
    void Announce(const std::string& name, const std::string& type) { announce_(name.c_str(), type.c_str()); }
    void Withdraw(const std::string& name, const std::string& type) { withdraw_(name.c_str(), type.c_str()); }
    // Known from now on to browses that start, told to none that run: a daemon whose full
    // cache dropped the announcement, and which learns of the service when a new browse
    // asks the network.
    void AnnounceQuietly(const std::string& name, const std::string& type) {
        announceQuietly_(name.c_str(), type.c_str());
    }
    // Browses started since the last reset.
    int Browses() { return browses_(); }
    // Lookups of name started from now on go as told; an answer gives host, port and
    // address. Unnamed services' lookups never answer.
    void SetLookup(const std::string& name, FakeDnsSdLookup lookup, const std::string& host = "",
                   uint16_t port = 0, const std::string& ipv4 = "") {
        setLookup_(name.c_str(), lookup, host.c_str(), port, ipv4.c_str());
    }
    // Failure replies for name that the caller has taken (its reply function has returned).
    int FailuresSent(const std::string& name) { return failuresSent_(name.c_str()); }
    int Resolves(const std::string& name) { return resolves_(name.c_str()); }
    int OpenRefs() { return openRefs_(); }

private:
    void* handle_ = nullptr;
    FakeDnsSdResetFn reset_ = nullptr;
    FakeDnsSdAnnounceFn announce_ = nullptr;
    FakeDnsSdWithdrawFn withdraw_ = nullptr;
    FakeDnsSdSetLookupFn setLookup_ = nullptr;
    FakeDnsSdCountFn failuresSent_ = nullptr;
    FakeDnsSdCountFn resolves_ = nullptr;
    FakeDnsSdOpenRefsFn openRefs_ = nullptr;
    FakeDnsSdAnnounceFn announceQuietly_ = nullptr;
    FakeDnsSdOpenRefsFn browses_ = nullptr;
};

/*
 * Announces one service over DNS-SD and keeps it announced. The constructor builds the TXT record
 * and registers under mutex_, then starts a worker thread that runs PollLoop. PollLoop waits on
 * the registration's socket and calls ProcessResult, which delivers replies to RegisterReply and
 * then OnRegisterReply. On a name conflict the worker registers again at once under the next
 * numbered name; after any other failure it waits a second first. Holders that are being replaced
 * are parked in retired_ and dropped by the loop outside any reply.
 */
#include "BonjourServerImpl.h"

#include "TimeUtil.h"

#include <arpa/inet.h>
#include <poll.h>

namespace {

// Bounds how long destruction waits for the worker to notice its stop flag.
constexpr int kPollTimeoutMs = 20;
// The wait after a failure other than a name conflict, one second in nanoseconds.
constexpr int64_t kRetryNs = 1000LL * 1000 * 1000;
// Past this many renames the name is given up on rather than tried for ever.
constexpr int kMaxRenames = 100;

}  // namespace

BonjourServerImpl::BonjourServerImpl(DnsSdApi& api, const std::string& instanceName, const std::string& serviceType,
                                     int port, const TxtEntries& txt)
    : api_(api), baseName_(FitInstanceName(instanceName)), type_(serviceType), port_(port) {
    api_.TXTRecordCreate(&txt_, 0, nullptr);
    for (const auto& entry : txt) {
        if (entry.second.size() > 255) continue;  // a TXT value has a one-byte length
        api_.TXTRecordSetValue(&txt_, entry.first.c_str(), static_cast<uint8_t>(entry.second.size()),
                               entry.second.data());
    }
    bool registered;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        registered = Register();
    }
    // With no worker, nobody would read the replies, so the registration is dropped and the object
    // reports invalid; if Register failed, no thread starts and UpdateTxt retries instead.
    if (registered && ThreadCreate(&thread_, &BonjourServerImpl::ThreadEntry, this) != 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        registration_.Reset();
        socket_ = -1;
        valid_ = false;
    }
}

BonjourServerImpl::~BonjourServerImpl() {
    // The flag is set before the join so the loop ends within about one poll timeout; the
    // registration is released only once the worker is gone.
    stop_ = true;
    ThreadJoin(&thread_);
    registration_.Reset();
    retired_.clear();
    api_.TXTRecordDeallocate(&txt_);
}

std::string BonjourServerImpl::NameWithSuffix() const {
    // Room for the suffix comes out of the base name: " (12)" takes 5 bytes, so the base is fitted
    // to kMaxInstanceNameBytes minus 5.
    if (renameNumber_ <= 1) return baseName_;
    const std::string suffix = " (" + std::to_string(renameNumber_) + ")";
    return FitInstanceName(baseName_, kMaxInstanceNameBytes - suffix.size()) + suffix;
}

bool BonjourServerImpl::Register() {
    const std::string name = NameWithSuffix();
    DNSServiceRef ref = nullptr;
    DNSServiceErrorType err =
        api_.Register(&ref, 0, 0, name.c_str(), type_.c_str(), "local", nullptr, htons(static_cast<uint16_t>(port_)),
                      api_.TXTRecordGetLength(&txt_), api_.TXTRecordGetBytesPtr(&txt_),
                      &BonjourServerImpl::RegisterReply, this);
    // A reference returned alongside an error is not kept.
    if (err != kDNSServiceErr_NoError) ref = nullptr;
    registration_ = ServiceRefHolder(&api_, ref);
    socket_ = ref ? api_.RefSockFD(ref) : -1;
    valid_ = ref != nullptr;
    // Cleared so the loop does not register this new reference again.
    lost_ = false;
    return ref != nullptr;
}

std::string BonjourServerImpl::RegisteredName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return NameWithSuffix();
}

void BonjourServerImpl::UpdateTxt(const std::string& key, const std::string& value) {
    if (value.size() > 255) return;  // a TXT value has a one-byte length
    std::lock_guard<std::mutex> lock(mutex_);
    api_.TXTRecordSetValue(&txt_, key.c_str(), static_cast<uint8_t>(value.size()), value.data());
    if (!registration_) {
        // The worker registers anew with this record when it is running; without it, try here.
        if (thread_ == 0) Register();
        return;
    }
    DNSServiceErrorType err = api_.UpdateRecord(registration_.Get(), nullptr, 0, api_.TXTRecordGetLength(&txt_),
                                                api_.TXTRecordGetBytesPtr(&txt_), 0);
    // If the update in place fails, the service is registered anew with the whole record.
    if (err != kDNSServiceErr_NoError) Register();
}

void BonjourServerImpl::ThreadEntry(void* self) {
    static_cast<BonjourServerImpl*>(self)->PollLoop();
}

void BonjourServerImpl::PollLoop() {
    while (!stop_) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // This runs once the retry time has come (0 right after a conflict) and only while the
            // rename count is at most kMaxRenames; the old holder is parked rather than released
            // here.
            if ((lost_ || !registration_) && NowNs() >= nextAttemptNs_ && renameNumber_ <= kMaxRenames) {
                retired_.push_back(std::move(registration_));
                if (!Register()) nextAttemptNs_ = NowNs() + kRetryNs;
            }
            // This drops holders parked on the previous pass, including ones OnRegisterReply
            // parked inside ProcessResult, now that no reply is running.
            retired_.clear();
            fd = socket_;
        }
        // With no socket the loop still sleeps, so it checks stop_ and retries every
        // kPollTimeoutMs.
        if (fd < 0) {
            SleepMs(kPollTimeoutMs);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        // The poll runs without the lock, so UpdateTxt and RegisteredName are not held up while it
        // waits.
        if (poll(&p, 1, kPollTimeoutMs) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // While unlocked, a new registration may have replaced the socket, and readiness of the
        // old one is ignored.
        if (socket_ != fd || !registration_) continue;
        // A failing ProcessResult means the daemon dropped the connection, so registering again is
        // tried a second later.
        if (api_.ProcessResult(registration_.Get()) != kDNSServiceErr_NoError) {
            lost_ = true;
            socket_ = -1;
            valid_ = false;
            nextAttemptNs_ = NowNs() + kRetryNs;
        }
    }
}

void BonjourServerImpl::RegisterReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode, const char*,
                                      const char*, const char*, void* context) {
    // Runs inside ProcessResult on the worker, which holds mutex_.
    static_cast<BonjourServerImpl*>(context)->OnRegisterReply(errorCode);
}

void BonjourServerImpl::OnRegisterReply(DNSServiceErrorType errorCode) {
    if (errorCode == kDNSServiceErr_NoError) return;
    // The reference is inside its own reply: it is released by the loop afterwards.
    retired_.push_back(std::move(registration_));
    socket_ = -1;
    valid_ = false;
    lost_ = true;
    // If "Share" is taken, renameNumber_ becomes 2 and the loop registers "Share (2)" on its next
    // pass.
    if (errorCode == kDNSServiceErr_NameConflict) {
        ++renameNumber_;
        nextAttemptNs_ = 0;
    } else {
        nextAttemptNs_ = NowNs() + kRetryNs;
    }
}

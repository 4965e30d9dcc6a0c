#include "BonjourBrowserImpl.h"

#include "NetPolicy.h"
#include "TimeUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The 10 ms wait bounds how long the destructor waits for the worker to see its stop flag.
constexpr int kPollTimeoutMs = 10;
// After the daemon went away, browsing is tried again at this pace until it answers.
constexpr int64_t kBrowseRetryNs = 1000LL * 1000 * 1000;
// The browse's replies are read one after the other while the next follows within
// kBrowseNextMs, up to kBrowseBurst of them or for kBrowseBurstNs.
constexpr int kBrowseNextMs = 2;
constexpr int kBrowseBurst = 256;
constexpr int64_t kBrowseBurstNs = 50LL * 1000 * 1000;
// A DNS name is at most 255 bytes; a longer host target is no name.
constexpr size_t kMaxHostTargetBytes = 255;

std::string KeyOf(const std::string& name, uint32_t interfaceIndex) {
    return name + '\n' + std::to_string(interfaceIndex);
}

int64_t RetryAfterNs(int failures) {
    int64_t wait = BonjourBrowserImpl::kFirstRetryNs;
    for (int i = 1; i < failures && wait < BonjourBrowserImpl::kRetryNs; ++i) wait *= 2;
    return std::min(wait, BonjourBrowserImpl::kRetryNs);
}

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
    browseStartedNs_ = NowNs();
    missedAdds_ = false;
    peakKnown_ = entries_.size();
    firstRemovalNs_ = 0;
    lastRemovalNs_ = 0;
    return true;
}

void BonjourBrowserImpl::ThreadEntry(void* self) {
    static_cast<BonjourBrowserImpl*>(self)->PollLoop();
}

void BonjourBrowserImpl::RestartAfterFailure() {
    if (browse_) {
        // Every handle of a vanished daemon is dead for good; what it reported is gone too.
        ForgetAll();
        nextBrowseAttemptNs_ = NowNs() + kBrowseRetryNs;
        return;
    }
    if (NowNs() < nextBrowseAttemptNs_) return;
    if (!StartBrowse()) nextBrowseAttemptNs_ = NowNs() + kBrowseRetryNs;
}

void BonjourBrowserImpl::ForgetAll() {
    browse_.Reset();
    browseSocket_ = -1;
    browsing_ = false;
    confirming_ = false;
    bool hadServices = false;
    for (const auto& e : entries_) hadServices = hadServices || e.stage == ResolveEntry::kComplete;
    entries_.clear();
    if (hadServices) Notify();
}

void BonjourBrowserImpl::BrowseAgainWhenRoomReturned() {
    const int64_t now = NowNs();
    if (confirming_) {
        const int64_t age = now - browseStartedNs_;
        if (age >= kConfirmMaxNs || (age >= kConfirmMinNs && now - lastBrowseReplyNs_ >= kConfirmQuietNs))
            ForgetUnconfirmed();
        return;
    }
    // Swamped: more services known than the list shows, or some turned away.
    if (!missedAdds_ && entries_.size() <= size_t(kMaxListed)) {
        swampedSinceNs_ = 0;
        swampedRebrowseNs_ = kSwampedRebrowseNs;
    } else if (swampedSinceNs_ == 0) {
        swampedSinceNs_ = now;
    }
    if (!browse_ || now - browseStartedNs_ < kRebrowseIntervalNs) return;
    // Not while the browse reports (a flood still coming, or going: its withdrawal makes
    // a browse anew of its own, below).
    if (swampedSinceNs_ != 0 && now - std::max(swampedSinceNs_, browseStartedNs_) >= swampedRebrowseNs_ &&
        firstRemovalNs_ == 0 && now - lastBrowseReplyNs_ >= kSwampedQuietNs) {
        // The daemon may have lost names in the flood: it asks the network anew.
        if (++swampedRebrowses_ <= 3 || swampedRebrowses_ % 10 == 0)
            std::fprintf(stderr, "BonjourBrowser: %zu services known, swamped for %llds, browsing anew (%llu)\n",
                         entries_.size(), static_cast<long long>(swampedRebrowseNs_ / 1000000000),
                         static_cast<unsigned long long>(swampedRebrowses_));
        swampedRebrowseNs_ = std::min(2 * swampedRebrowseNs_, kSwampedRebrowseMaxNs);
        return BrowseAnew(now);
    }
    if (firstRemovalNs_ == 0) return;
    if (now - lastRemovalNs_ < kRemovalsSettledNs && now - firstRemovalNs_ < kWithdrawalNs) return;
    // A flood: more were announced than the list shows, and a good part of them went (or
    // an announcement was turned away, and room came).
    if (!missedAdds_ && (peakKnown_ <= size_t(kMaxListed) || entries_.size() > peakKnown_ * 3 / 4)) return;
    std::fprintf(stderr, "BonjourBrowser: %zu services known after %zu, browsing anew\n", entries_.size(),
                 peakKnown_);
    BrowseAnew(now);
}

void BonjourBrowserImpl::BrowseAnew(int64_t now) {
    // The old browse goes first: while it lives, the daemon's query for the type is the
    // one it runs already, and a new browse would not ask the network anew.
    browse_.Reset();
    browseSocket_ = -1;
    if (!StartBrowse()) {
        ForgetAll();
        browseFailed_ = true;
        nextBrowseAttemptNs_ = now + kBrowseRetryNs;
        return;
    }
    for (auto& entry : entries_) entry.confirmed = false;
    confirming_ = true;
    lastBrowseReplyNs_ = now;
}

void BonjourBrowserImpl::ForgetUnconfirmed() {
    confirming_ = false;
    bool reportedGone = false;
    const size_t before = entries_.size();
    // Outside any reply: operations of the entries may end here.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->confirmed) {
            // Lookups that failed while the flood swamped the daemon say nothing about
            // the service: it starts afresh, without a back-off.
            if (it->stage == ResolveEntry::kFailed) {
                it->stage = ResolveEntry::kWaiting;
                it->deadlineNs = 0;
            }
            it->failures = 0;
            ++it;
            continue;
        }
        reportedGone = reportedGone || it->stage == ResolveEntry::kComplete;
        if (!it->answered) Remember(KeyOf(it->name, it->interfaceIndex), it->sighting);
        it = entries_.erase(it);
    }
    // What it forgot counts as removed, so that what it turned away meanwhile is asked for
    // once more.
    if (entries_.size() < before) {
        const int64_t now = NowNs();
        if (firstRemovalNs_ == 0) firstRemovalNs_ = now;
        lastRemovalNs_ = now;
    }
    if (reportedGone) Notify();
}

void BonjourBrowserImpl::Remember(const std::string& key, uint64_t sighting) {
    remembered_[key] = {sighting, ++rememberSerial_};
    rememberedOrder_.push_back({key, rememberSerial_, NowNs()});
    ForgetOldRemembered(rememberedOrder_.back().atNs);
}

void BonjourBrowserImpl::ForgetOldRemembered(int64_t now) {
    while (!rememberedOrder_.empty() &&
           (rememberedOrder_.size() > kMaxRemembered || now - rememberedOrder_.front().atNs > kRememberNs)) {
        // A name remembered again, or known again, has a later serial or none.
        const auto it = remembered_.find(rememberedOrder_.front().key);
        if (it != remembered_.end() && it->second.serial == rememberedOrder_.front().serial) remembered_.erase(it);
        rememberedOrder_.pop_front();
    }
    if (rememberedOrder_.empty() && remembered_.bucket_count() > 64) {
        // What a flood left goes back to the system with it.
        std::unordered_map<std::string, Remembered>().swap(remembered_);
        std::deque<RememberedAt>().swap(rememberedOrder_);
    }
}

void BonjourBrowserImpl::PollLoop() {
    while (!stop_) {
        if (browseFailed_) RestartAfterFailure();
        ForgetOldRemembered(NowNs());
        BrowseAgainWhenRoomReturned();
        ScheduleChecks();
        ScheduleLookups();
        pollSet_.clear();
        pollEntries_.clear();
        pollIsCheck_.clear();
        if (browseSocket_ >= 0) {
            pollSet_.push_back({browseSocket_, POLLIN, 0});
            pollEntries_.push_back(nullptr);
            pollIsCheck_.push_back(0);
        }
        for (auto& entry : entries_) {
            if (entry.socket >= 0) {
                pollSet_.push_back({entry.socket, POLLIN, 0});
                pollEntries_.push_back(&entry);
                pollIsCheck_.push_back(0);
            }
            if (entry.check) {
                pollSet_.push_back({entry.check.Get(), POLLOUT, 0});
                pollEntries_.push_back(&entry);
                pollIsCheck_.push_back(1);
            }
        }
        int ready = poll(pollSet_.data(), pollSet_.size(), kPollTimeoutMs);
        if (ready <= 0) continue;
        for (size_t i = 0; i < pollSet_.size(); ++i) {
            if (pollIsCheck_[i]) {
                const short revents = pollSet_[i].revents;
                if (!(revents & (POLLOUT | POLLHUP | POLLERR))) continue;
                int error = 0;
                socklen_t size = sizeof error;
                if (getsockopt(pollSet_[i].fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
                OnCheckDone(*pollEntries_[i], error == 0 && (revents & POLLOUT) && !(revents & POLLERR));
                continue;
            }
            if (!(pollSet_[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ResolveEntry* entry = pollEntries_[i];
            if (!entry) {
                ReadBrowse();
                // A removal may have freed entries of this pass; they are polled again anew.
                break;
            }
            if (api_.ProcessResult(entry->reference.Get()) != kDNSServiceErr_NoError) OnOperationBroken(*entry);
            retired_.clear();
        }
        retired_.clear();
    }
}

void BonjourBrowserImpl::ReadBrowse() {
    const int64_t until = NowNs() + kBrowseBurstNs;
    for (int read = 0; read < kBrowseBurst; ++read) {
        if (api_.ProcessResult(browse_.Get()) != kDNSServiceErr_NoError) browseFailed_ = true;
        if (browseFailed_ || browseSocket_ < 0) return;
        // The daemon's client library hands over the next reply on a turn of its own
        // thread, at once when one waits.
        const int64_t left = until - NowNs();
        pollfd more{browseSocket_, POLLIN, 0};
        if (left <= 0 || poll(&more, 1, kBrowseNextMs) <= 0 || !(more.revents & (POLLIN | POLLHUP | POLLERR))) return;
    }
}

void BonjourBrowserImpl::OnOperationBroken(ResolveEntry& entry) {
    // A broken operation is not polled again: a lookup counts as failed, a reported
    // service stays as it is, unfollowed for a while.
    if (entry.LookingUp()) return FailLookup(entry, false);
    entry.reference.Reset();
    entry.socket = -1;
    entry.deadlineNs = NowNs() + kRetryNs;
}

void BonjourBrowserImpl::FailLookup(ResolveEntry& entry, bool insideReply) {
    if (insideReply)
        retired_.push_back(std::move(entry.reference));
    else
        entry.reference.Reset();
    entry.socket = -1;
    entry.check.Reset();
    entry.quickLook = false;
    entry.stage = ResolveEntry::kFailed;
    ++entry.failures;
    entry.deadlineNs = NowNs() + RetryAfterNs(entry.failures);
}

void BonjourBrowserImpl::Recheck(const std::string& address, uint16_t port) {
    std::lock_guard<std::mutex> lock(recheckMutex_);
    if (rechecks_.size() < kMaxRecheckRequests) rechecks_.emplace_back(address, port);
}

void BonjourBrowserImpl::ScheduleChecks() {
    std::vector<std::pair<std::string, uint16_t>> asked;
    {
        std::lock_guard<std::mutex> lock(recheckMutex_);
        asked.swap(rechecks_);
    }
    for (const auto& share : asked) {
        for (auto& entry : entries_) {
            if (entry.stage == ResolveEntry::kComplete && entry.address == share.first && entry.port == share.second)
                entry.checkDue = true;
        }
    }
    const int64_t now = NowNs();
    int running = 0;
    for (auto& entry : entries_) {
        // Outside any reply: the entry's operations may go at once.
        if (entry.check && now >= entry.checkDeadlineNs) OnCheckDone(entry, false);
        running += entry.check ? 1 : 0;
    }
    for (auto& entry : entries_) {
        if (running >= kMaxChecks) break;
        if (!entry.checkDue || entry.check || entry.stage != ResolveEntry::kComplete) continue;
        entry.checkDue = false;
        if (StartCheck(entry)) ++running;
    }
}

void BonjourBrowserImpl::CheckOldestListed(int64_t now, uint64_t newcomer) {
    int running = 0;
    for (const auto& entry : entries_) running += entry.check ? 1 : 0;
    // Never checked before checked long ago; the earliest announced first.
    const auto before = [](const ResolveEntry* a, const ResolveEntry* b) {
        if (a->checkedNs != b->checkedNs) return a->checkedNs < b->checkedNs;
        return a->sighting < b->sighting;
    };
    while (running < kMaxChecks) {
        ResolveEntry* oldest = nullptr;
        for (auto& entry : entries_) {
            if (entry.stage != ResolveEntry::kComplete || entry.check || entry.sighting >= newcomer ||
                (entry.checkedNs != 0 && now - entry.checkedNs < kRoomCheckAgeNs))
                continue;
            if (!oldest || before(&entry, oldest)) oldest = &entry;
        }
        if (!oldest) return;
        // Not picked again for a while, whatever comes of it.
        oldest->checkedNs = now;
        oldest->checkDue = false;
        if (StartCheck(*oldest)) ++running;
    }
}

bool BonjourBrowserImpl::StartCheck(ResolveEntry& entry) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(entry.port);
    if (entry.port == 0 || inet_pton(AF_INET, entry.address.c_str(), &to.sin_addr) != 1) return false;
    if (NetPolicy::LoopbackOnly() && !NetPolicy::IsLoopbackIPv4(entry.address)) return false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    entry.check.Take(fd);
    // Refused or unreachable at once: the next turn takes it as unanswered.
    const bool started =
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS;
    entry.checkDeadlineNs = started ? NowNs() + kCheckTimeoutNs : 0;
    return true;
}

void BonjourBrowserImpl::OnCheckDone(ResolveEntry& entry, bool answered) {
    if (entry.check) {
        // Closed with a reset: the host's server meets no half-closed connection, and no
        // time-wait state stays behind here.
        const linger abort{1, 0};
        setsockopt(entry.check.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        entry.check.Reset();
    }
    entry.checkDeadlineNs = 0;
    if (answered) {
        entry.hostGone = false;
        entry.checkedNs = NowNs();
        if (entry.stage != ResolveEntry::kCheckingHost) return;
        entry.stage = ResolveEntry::kComplete;
        entry.deadlineNs = 0;
        Notify();
        return;
    }
    const bool wasReported = entry.stage == ResolveEntry::kComplete;
    // A flood's names go by the hundred: a few lines tell it.
    if (wasReported && (++droppedUnanswered_ <= 3 || droppedUnanswered_ % 100 == 0))
        std::fprintf(stderr, "BonjourBrowser: a listed share's host does not answer, it leaves the list (%llu so far)\n",
                     static_cast<unsigned long long>(droppedUnanswered_));
    entry.hostGone = true;
    FailLookup(entry, false);
    if (wasReported) Notify();
}

void BonjourBrowserImpl::ScheduleLookups() {
    const int64_t now = NowNs();
    int listed = 0;
    int lookingUp = 0;
    int followed = 0;
    candidates_.clear();
    for (auto& entry : entries_) {
        if (entry.LookingUp() && now >= entry.deadlineNs && entry.quickLook) {
            // Not answered at once: it waits for its full lookup, behind the names that
            // have not had their quick look, with no failure counted.
            entry.reference.Reset();
            entry.socket = -1;
            entry.quickLook = false;
            entry.stage = ResolveEntry::kWaiting;
        } else if (entry.LookingUp() && now >= entry.deadlineNs) {
            // Outside any reply: the operation may go at once.
            FailLookup(entry, false);
        } else if (entry.stage == ResolveEntry::kFailed && now >= entry.deadlineNs) {
            entry.stage = ResolveEntry::kWaiting;
        }
        listed += entry.Listed() ? 1 : 0;
        lookingUp += entry.LookingUp() ? 1 : 0;
        followed += entry.stage == ResolveEntry::kComplete && entry.reference ? 1 : 0;
        if (entry.stage == ResolveEntry::kWaiting) candidates_.push_back(&entry);
    }
    // A name announced after some of the listed ones counts its first failed lookup as
    // none: a daemon a flood and a busy PC keep slow may miss one lookup of a teacher,
    // who then goes before the names that never failed as before; a flood's leftover
    // fails again and goes back.
    uint64_t oldestReported = 0;
    for (const auto& entry : entries_)
        if (entry.stage == ResolveEntry::kComplete && (oldestReported == 0 || entry.sighting < oldestReported))
            oldestReported = entry.sighting;
    const auto failuresOf = [oldestReported](const ResolveEntry* e) {
        return e->failures == 1 && oldestReported != 0 && e->sighting > oldestReported ? 0 : e->failures;
    };
    // A full list while a name announced after some of the listed ones waits: the hosts
    // of those listed ones are checked, and those that do not answer (a flood's names that
    // the daemon keeps for their whole time to live) make room. Names announced before
    // all that are listed (a flood's own rest) wait as before.
    if (listed >= kMaxListed) {
        uint64_t newest = 0;
        for (const ResolveEntry* candidate : candidates_)
            if (failuresOf(candidate) == 0) newest = std::max(newest, candidate->sighting);
        if (newest != 0) CheckOldestListed(now, newest);
    }
    // One lookup starts per turn: starting one waits for the daemon, which a busy PC or a
    // flood makes slow, and the browse's own replies (a removal, a new announcement that
    // goes first) are read in between.
    const int lookups = kMaxOperations - followed;
    if (lookingUp < lookups && listed < kMaxListed && !candidates_.empty()) {
        // Never failed before failed; announced after every reported one (what the room
        // made for a full list is for) before the rest; a quick look before a full one;
        // then the latest announced first.
        uint64_t newestReported = 0;
        for (const auto& entry : entries_)
            if (entry.stage == ResolveEntry::kComplete) newestReported = std::max(newestReported, entry.sighting);
        const auto first = [newestReported, &failuresOf](const ResolveEntry* a, const ResolveEntry* b) {
            if (failuresOf(a) != failuresOf(b)) return failuresOf(a) < failuresOf(b);
            const bool aNewer = a->sighting > newestReported, bNewer = b->sighting > newestReported;
            if (aNewer != bNewer) return aNewer;
            if (a->lookedQuickly != b->lookedQuickly) return b->lookedQuickly;
            return a->sighting > b->sighting;
        };
        ResolveEntry& entry = **std::min_element(candidates_.begin(), candidates_.end(), first);
        entry.quickLook = !entry.lookedQuickly && entry.failures == 0 &&
                          (confirming_ || candidates_.size() > static_cast<size_t>(lookups - lookingUp));
        entry.lookedQuickly = entry.lookedQuickly || entry.quickLook;
        entry.stage = ResolveEntry::kResolving;
        if (!StartResolve(entry)) return OnOperationBroken(entry);
        // The time for an answer counts from when the operation exists.
        entry.deadlineNs = NowNs() + (entry.quickLook ? kQuickLookNs : kLookupTimeoutNs);
        return;
    }
    if (followed >= kMaxFollowed || followed + lookingUp >= kMaxOperations) return;
    for (auto& entry : entries_) {
        if (entry.stage != ResolveEntry::kComplete || entry.reference || now < entry.deadlineNs) continue;
        if (!StartResolve(entry)) OnOperationBroken(entry);
        return;
    }
}

bool BonjourBrowserImpl::StartResolve(ResolveEntry& entry) {
    DNSServiceRef ref = nullptr;
    DNSServiceErrorType err = api_.Resolve(&ref, 0, entry.interfaceIndex, entry.name.c_str(), entry.regtype.c_str(),
                                           entry.domain.c_str(), &BonjourBrowserImpl::ResolveReply, this);
    if (err != kDNSServiceErr_NoError || !ref) {
        if (ref) api_.RefDeallocate(ref);
        return false;
    }
    entry.reference = ServiceRefHolder(&api_, ref);
    entry.socket = api_.RefSockFD(ref);
    return true;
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
        services.push_back({entry.name, entry.address, entry.port, entry.lock, entry.hostTarget});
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
    const int64_t now = NowNs();
    lastBrowseReplyNs_ = now;
    auto found = entries_.begin();
    while (found != entries_.end() && !(found->name == serviceName && found->interfaceIndex == interfaceIndex)) ++found;
    if (flags & kDNSServiceFlagsAdd) {
        if (found != entries_.end()) {
            found->confirmed = true;
            return;
        }
        const std::string key = KeyOf(serviceName, interfaceIndex);
        const auto away = remembered_.find(key);
        if (entries_.size() >= kMaxKnown) {
            // Asked for again once room returns (BrowseAgainWhenRoomReturned).
            if (!missedAdds_)
                std::fprintf(stderr, "BonjourBrowser: more than %zu services announced, further ones ignored\n",
                             kMaxKnown);
            missedAdds_ = true;
            if (away == remembered_.end()) Remember(key, ++sightings_);
            return;
        }
        // Resolved when its turn comes (ScheduleLookups).
        ResolveEntry entry;
        entry.name = serviceName;
        entry.regtype = regtype;
        entry.domain = replyDomain;
        entry.interfaceIndex = interfaceIndex;
        // Its place in the order stays until it is the oldest, and then finds nothing.
        if (away != remembered_.end()) {
            entry.sighting = away->second.sighting;
            remembered_.erase(away);
        } else {
            entry.sighting = ++sightings_;
        }
        entries_.push_back(std::move(entry));
        peakKnown_ = std::max(peakKnown_, entries_.size());
        return;
    }
    if (found == entries_.end()) return;
    if (firstRemovalNs_ == 0) firstRemovalNs_ = now;
    lastRemovalNs_ = now;
    const bool wasReported = found->stage == ResolveEntry::kComplete;
    if (!found->answered) Remember(KeyOf(found->name, found->interfaceIndex), found->sighting);
    // The reply runs on the browse reference, never on this entry's, so it may go now.
    entries_.erase(found);
    if (wasReported) Notify();
}

void BonjourBrowserImpl::OnResolveReply(DNSServiceRef sdRef, DNSServiceErrorType errorCode, const char* hosttarget,
                                        uint16_t port, uint16_t txtLen, const unsigned char* txtRecord) {
    ResolveEntry* entry = FindEntry(sdRef);
    if (!entry) return;
    if (errorCode != kDNSServiceErr_NoError || !hosttarget) {
        // Nothing answered for the service (the daemon gave up): its place goes to another.
        if (entry->stage == ResolveEntry::kResolving) FailLookup(*entry, true);
        // A reported service whose records left the daemon's cache: is its host still there?
        if (entry->stage == ResolveEntry::kComplete) entry->checkDue = true;
        return;
    }
    uint8_t lockLen = 0;
    const void* lockValue = api_.TXTRecordGetValuePtr(txtLen, txtRecord, "lock", &lockLen);
    const bool lock = lockValue && lockLen >= 1 &&
                      std::string(static_cast<const char*>(lockValue), lockLen) == "true";
    if (entry->stage == ResolveEntry::kComplete) {
        // The resolve that follows a reported service: its record changed.
        if (entry->lock == lock && entry->port == ntohs(port)) return;
        entry->lock = lock;
        entry->port = ntohs(port);
        Notify();
        return;
    }
    if (entry->stage != ResolveEntry::kResolving) return;
    entry->stage = ResolveEntry::kLookingUpAddress;
    entry->quickLook = false;
    entry->port = ntohs(port);
    entry->lock = lock;
    entry->hostTarget = std::string(hosttarget, strnlen(hosttarget, kMaxHostTargetBytes));
    DNSServiceRef lookup = nullptr;
    DNSServiceErrorType err = api_.GetAddrInfo(&lookup, kDnsSdFlagsReturnIntermediates, 0, kDnsSdProtocolIPv4,
                                               hosttarget, &BonjourBrowserImpl::AddressReply, this);
    if (err != kDNSServiceErr_NoError) lookup = nullptr;
    // The resolve is still inside its own reply: it is released once the reply has returned.
    retired_.push_back(std::move(entry->reference));
    entry->reference = ServiceRefHolder(&api_, lookup);
    entry->socket = lookup ? api_.RefSockFD(lookup) : -1;
    entry->deadlineNs = NowNs() + kLookupTimeoutNs;
    if (!lookup) {
        entry->stage = ResolveEntry::kFailed;
        ++entry->failures;
        entry->deadlineNs = NowNs() + RetryAfterNs(entry->failures);
    }
}

void BonjourBrowserImpl::OnAddressReply(DNSServiceRef sdRef, DNSServiceErrorType errorCode,
                                        const struct sockaddr* address) {
    if (errorCode != kDNSServiceErr_NoError || !address || address->sa_family != AF_INET) return;
    char text[16] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(address);
    if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) return;
    ResolveEntry* entry = FindEntry(sdRef);
    if (!entry || entry->stage != ResolveEntry::kLookingUpAddress) return;
    entry->answered = true;
    entry->address = text;
    // The first address stands for the service's life; its lookup is no longer needed.
    retired_.push_back(std::move(entry->reference));
    entry->socket = -1;
    if (entry->hostGone && StartCheck(*entry)) {
        // Found again where nothing answered: listed once its host does.
        entry->stage = ResolveEntry::kCheckingHost;
        entry->deadlineNs = entry->checkDeadlineNs;
        return;
    }
    entry->stage = ResolveEntry::kComplete;
    entry->deadlineNs = 0;
    Notify();
}

// Browses one service type on a worker thread, resolving every reported service to its
// IPv4 address, port, host name and lock state.
//
// Anyone on the LAN can announce services, thousands of them, and every operation of
// Avahi's client library is a daemon connection and a thread of its own. So what the
// browser holds is bounded: it knows at most kMaxKnown services by name, resolves and
// reports at most kMaxListed of them, keeps a resolve open on at most kMaxFollowed
// reported services, through which their lock state follows the host's TXT record, and
// runs at most kMaxOperations operations at a time: the followed ones and resolves and
// address lookups (at least kMaxLookups of those), each given up after kLookupTimeoutNs
// and tried again later. A service known beyond the listed ones gets its turn when a
// listed one goes away or a lookup fails.
//
// A flood leaves names behind that nothing answers for, hundreds of them, which a new
// browse reports in no particular order among the real shares. A live share answers
// from the daemon's cache, or its host answers the daemon's question at once: so while a
// new browse reports what it knows, and while more names wait than lookups can run, a
// name's first lookup is a quick look, given up after kQuickLookNs without counting as a
// failure, and the names it leaves unanswered are looked up in full once every name has
// had its quick look.
//
// Lookups go to the most recently announced services first, and to those whose lookups
// failed (a flood's leftovers that nothing answers for; a name announced after some of
// the listed ones from its second failure, as a busy daemon may miss one) last: a teacher who starts during
// or after a flood is looked up before the flood's names, which the daemon may keep for
// as long as their time to live when their withdrawal was lost. "Announced" is when this
// browser first heard of the name: a name turned away while kMaxKnown were known, and one
// that went without ever being listed, keep their place for kRememberNs (the latest
// kMaxRemembered of them), for when they are reported again. A swamped daemon drops the
// flood's records from its cache and reports them again as its flood announces them anew,
// and a new browse reports whatever its cache holds, in no order; none of that makes a
// flood's name newer than the teacher. A name never seen, or one that was listed and went
// (a share started again), counts as announced now.
//
// A flood leaves traces after it ends: announcements this browser turned away while it
// knew kMaxKnown services, and, on the daemon's side, records its full cache never took,
// which its running query (asked again only every few minutes by then) does not ask for.
// So once a flood is withdrawn (removals came after more than kMaxListed services were
// known, or after one was turned away: once they have settled, or kWithdrawalNs after the
// first), the browse is made anew: the daemon then asks the network at once and reports
// what it has now, and the removals still queued for the old browse are skipped. Services
// the new browse does not report within a few seconds are gone (their removal may have
// fallen between the two browses) and are forgotten; those it reports start their lookups
// afresh, without the failures and back-off the flood gave them.
//
// A daemon swamped by a flood loses names of its own: its cache (about a thousand
// services) takes no more, and what it dropped or never took it does not ask for again
// until a browse asks the network anew. So while a browse knows more services than the
// list shows, or turned some away, it is made anew kSwampedRebrowseNs after that began
// (once it has been quiet for kSwampedQuietNs, and unless removals came),
// the wait doubling with each such browse up to kSwampedRebrowseMaxNs, and back to the
// first once the browser is no longer swamped: a flood that lasts an hour costs a few dozen browses, and
// a teacher the daemon lost is asked for again within the wait.
//
// The daemon's client library hands a browse's replies over one at a time, each on a
// turn of its own thread, and starting a lookup waits for the daemon, which a flood keeps
// busy. So while the browse's replies come they are read one after the other, before any
// lookup starts: a flood's hundreds of announcements reach the browser in about the time
// the daemon takes to send them, and a teacher announced after them right after, rather
// than one a turn, behind a lookup each.
//
// A goodbye can be lost, and the daemon then keeps a share's records, and the browse its
// name, for as long as their time to live. So a listed share is checked at its host (a
// connection to its address and port, given up after kCheckTimeoutNs) when the program
// asks (Recheck: a session with it ended from its side, or could not reach it) and when
// the resolve that follows it reports its records gone. A share whose host does not
// answer leaves the list; while the daemon still reports it, it is looked up again after
// the usual back-off and listed again only once its host answers a check. While the list
// is full and a name announced after some of the listed ones waits (a teacher who starts
// after a flood), the hosts of those listed ones are checked so, those checked longest
// ago (or never) first, and those that do not answer make room.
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
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

class BonjourBrowserImpl : public BonjourBrowser {
public:
    static constexpr size_t kMaxKnown = 1000;
    static constexpr int kMaxListed = 200;
    static constexpr int kMaxLookups = 8;
    static constexpr int kMaxFollowed = 32;
    static constexpr int kMaxOperations = kMaxLookups + kMaxFollowed;
    // A service on the LAN answers a lookup within a second (at once from the daemon's
    // cache); one that has not in this time holds a lookup a real share could use.
    static constexpr int64_t kLookupTimeoutNs = 4LL * 1000 * 1000 * 1000;
    static constexpr int64_t kQuickLookNs = 1000LL * 1000 * 1000;
    // A failed lookup is tried again after kFirstRetryNs, doubling with each failure up to
    // kRetryNs; a broken operation of a reported service is opened again after kRetryNs.
    static constexpr int64_t kFirstRetryNs = 5LL * 1000 * 1000 * 1000;
    static constexpr int64_t kRetryNs = 30LL * 1000 * 1000 * 1000;
    // A browse made anew waits until no removal came for this long, and follows the
    // previous one by at least kRebrowseIntervalNs.
    static constexpr int64_t kRemovalsSettledNs = 1000LL * 1000 * 1000;
    static constexpr int64_t kWithdrawalNs = 3LL * 1000 * 1000 * 1000;
    static constexpr int64_t kRebrowseIntervalNs = 3LL * 1000 * 1000 * 1000;
    static constexpr int64_t kSwampedRebrowseNs = 15LL * 1000 * 1000 * 1000;
    static constexpr int64_t kSwampedRebrowseMaxNs = 240LL * 1000 * 1000 * 1000;
    static constexpr int64_t kSwampedQuietNs = 3LL * 1000 * 1000 * 1000;
    // How many names that are not known are remembered with their place, and for how
    // long: a flood's names for as long as a flood and its records' time to live last.
    static constexpr size_t kMaxRemembered = 8192;
    static constexpr int64_t kRememberNs = 120LL * 1000 * 1000 * 1000;
    // What a new browse has not reported once it was quiet this long, at least
    // kConfirmMinNs and at most kConfirmMaxNs after its start, is gone.
    static constexpr int64_t kConfirmQuietNs = 1000LL * 1000 * 1000;
    static constexpr int64_t kConfirmMinNs = 2LL * 1000 * 1000 * 1000;
    static constexpr int64_t kConfirmMaxNs = 10LL * 1000 * 1000 * 1000;
    // A host on the LAN accepts or refuses a connection within milliseconds, a loaded one
    // within a second; checks run at most kMaxChecks at a time, and at most
    // kMaxRecheckRequests requests wait for the worker.
    static constexpr int64_t kCheckTimeoutNs = 1500LL * 1000 * 1000;
    static constexpr int kMaxChecks = 8;
    static constexpr size_t kMaxRecheckRequests = 64;
    // While the list is full and newcomers wait, a listed share's host is checked when it
    // was never checked, or last checked at least this long ago.
    static constexpr int64_t kRoomCheckAgeNs = 20LL * 1000 * 1000 * 1000;

    BonjourBrowserImpl(DnsSdApi& api, const std::string& serviceType, BonjourBrowserCallback* callback);
    ~BonjourBrowserImpl() override;
    BonjourBrowserImpl(const BonjourBrowserImpl&) = delete;
    BonjourBrowserImpl& operator=(const BonjourBrowserImpl&) = delete;

    bool IsValid() override { return browsing_; }
    void Recheck(const std::string& address, uint16_t port) override;

private:
    static void ThreadEntry(void* self);
    void PollLoop();
    bool StartBrowse();
    // Reads the browse's replies while they come (see the file's top).
    void ReadBrowse();
    void RestartAfterFailure();
    // Every service is forgotten (the daemon went away), and the list says so.
    void ForgetAll();
    // Browses anew once a flood's withdrawals have left room, or when a swamped browse
    // is due to be made anew (see above).
    void BrowseAgainWhenRoomReturned();
    // Replaces the browse; what the new one does not report soon is forgotten.
    void BrowseAnew(int64_t now);
    // Ends the confirmation of a new browse once it has had its time: what it did not
    // report is forgotten, what it did is looked up afresh.
    void ForgetUnconfirmed();
    void Notify();
    // Keeps when the name (name and interface) was first announced, for when it is
    // reported again; forgets what is too old or too many.
    void Remember(const std::string& key, uint64_t sighting);
    void ForgetOldRemembered(int64_t now);
    ResolveEntry* FindEntry(DNSServiceRef ref);
    // Gives up lookups that took too long and starts the ones that have their turn.
    void ScheduleLookups();
    bool StartResolve(ResolveEntry& entry);
    // Marks the listed shares the program asked about, gives up checks that took too long
    // and starts the checks that are due.
    void ScheduleChecks();
    // Opens a connection to the entry's address and port; false when it cannot be checked
    // (no address, or one the loopback-only switch keeps out of reach).
    bool StartCheck(ResolveEntry& entry);
    // The list is full and a name announced as newcomer (its sighting) waits: checks the
    // hosts of the listed shares announced before it, those checked longest ago (never
    // checked first), up to kMaxChecks at a time.
    void CheckOldestListed(int64_t now, uint64_t newcomer);
    void OnCheckDone(ResolveEntry& entry, bool answered);
    // The lookup of entry failed; it is tried again later (kFirstRetryNs), behind the others. Its
    // operation is released at once, or once the reply it runs in has returned.
    void FailLookup(ResolveEntry& entry, bool insideReply);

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
    // Since the browse began: an announcement was turned away, the most services known,
    // and the first and the last removal (0: none).
    bool missedAdds_ = false;
    size_t peakKnown_ = 0;
    int64_t firstRemovalNs_ = 0;
    int64_t lastRemovalNs_ = 0;
    // Announcements counted as they come; names that are not known (name and interface)
    // with their count, and the order they were remembered in, oldest first.
    struct Remembered {
        uint64_t sighting = 0;
        uint64_t serial = 0;
    };
    struct RememberedAt {
        std::string key;
        uint64_t serial = 0;
        int64_t atNs = 0;
    };
    uint64_t sightings_ = 0;
    uint64_t rememberSerial_ = 0;
    std::unordered_map<std::string, Remembered> remembered_;
    std::deque<RememberedAt> rememberedOrder_;
    std::vector<ResolveEntry*> candidates_;
    int64_t browseStartedNs_ = 0;
    // Since when the browse has been swamped (0: it is not), and the wait before a swamped
    // browse is made anew (kSwampedRebrowseNs and up).
    int64_t swampedSinceNs_ = 0;
    int64_t swampedRebrowseNs_ = kSwampedRebrowseNs;
    uint64_t swampedRebrowses_ = 0;
    // A browse made anew is reporting what it knows; the last reply of the browse came then.
    bool confirming_ = false;
    int64_t lastBrowseReplyNs_ = 0;
    // Set by a reply that says the daemon is gone; the handles are then made anew.
    bool browseFailed_ = false;
    int64_t nextBrowseAttemptNs_ = 0;
    // References replaced inside their own reply, released once that reply has returned.
    std::vector<ServiceRefHolder> retired_;
    std::vector<pollfd> pollSet_;
    std::vector<ResolveEntry*> pollEntries_;
    std::vector<char> pollIsCheck_;
    // Listed shares dropped because their hosts did not answer a check.
    uint64_t droppedUnanswered_ = 0;
    // Shares the program asked to check (address, port), taken by the worker.
    std::mutex recheckMutex_;
    std::vector<std::pair<std::string, uint16_t>> rechecks_;
};

// The browser through a flood of announcements, driven by the stand-in DNS-SD library
// (libqj_fake_dnssd): no daemon, no network.
#include "BonjourBrowser.h"
#include "BonjourBrowserCallback.h"
#include "BonjourBrowserImpl.h"
#include "DnsSdApi.h"
#include "FakeDnsSd.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kType[] = "_qjscreenshare._tcp";
const char kTeacher[] = "VGVhY2hlcg==";  // Base64 of "Teacher"
const char kTeacherHost[] = "teacher-pc.local.";
const char kTeacherAddress[] = "192.0.2.7";
constexpr uint16_t kTeacherPort = 9501;

using Ms = std::chrono::milliseconds;
constexpr int64_t kNsPerMs = 1000 * 1000;

// How long the teacher may take to be listed once the flood is withdrawn: the removals
// settle, the new browse confirms what is still there, and a lookup may have to wait for a
// place held by one that never answers.
constexpr int64_t kListedWithinNs = BonjourBrowserImpl::kRemovalsSettledNs + BonjourBrowserImpl::kConfirmMinNs +
                                    BonjourBrowserImpl::kConfirmQuietNs + BonjourBrowserImpl::kLookupTimeoutNs;
// The wait after a second failed lookup, which the teacher must not have to sit out.
constexpr int64_t kSecondRetryNs = std::min(2 * BonjourBrowserImpl::kFirstRetryNs, BonjourBrowserImpl::kRetryNs);
static_assert(kListedWithinNs < kSecondRetryNs, "the bound tells a fresh start from a second back-off");

std::string FloodName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "flood-%04d", i);
    return name;
}

class ListRecorder : public BonjourBrowserCallback {
public:
    void OnServicesChanged(const std::vector<BonjourServiceInfo>& services) override {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = services;
        most_ = std::max(most_, services.size());
        changed_.notify_all();
    }

    // The listed entry named name, once a list has it within timeout.
    bool WaitListed(const std::string& name, std::chrono::nanoseconds timeout, BonjourServiceInfo* found) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& service : last_) {
                if (service.name != name) continue;
                *found = service;
                return true;
            }
            return false;
        });
    }

    std::vector<BonjourServiceInfo> Last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }
    // The longest list so far.
    size_t Most() {
        std::lock_guard<std::mutex> lock(mutex_);
        return most_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<BonjourServiceInfo> last_;
    size_t most_ = 0;
};

// Waits on a count the stand-in keeps (its failure replies are taken on the browser's
// thread, which tells nobody).
bool WaitCount(const std::function<int()>& count, int atLeast, std::chrono::nanoseconds timeout) {
    return qjtest::WaitUntil([&] { return count() >= atLeast; },
                             int(std::chrono::duration_cast<Ms>(timeout).count()));
}

struct FloodCase {
    const char* label;
    // Flood names announced before the teacher that are never withdrawn (the daemon kept
    // them), whose lookups stop answering once the flood is over.
    int leftovers;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.label; }

class BrowserAfterFlood : public ::testing::TestWithParam<FloodCase> {
protected:
    void SetUp() override {
        fake_ = std::make_unique<FakeDnsSd>(QJ_FAKE_DNSSD_LIBRARY);
        ASSERT_TRUE(fake_->Loaded()) << "cannot open " << QJ_FAKE_DNSSD_LIBRARY;
        fake_->Reset();
        api_ = std::make_unique<DnsSdApi>(QJ_FAKE_DNSSD_LIBRARY);
        ASSERT_TRUE(api_->Loaded());
    }

    void TearDown() override {
        browser_.reset();
        // The browser ended every operation it started.
        if (fake_ && fake_->Loaded()) {
            EXPECT_EQ(fake_->OpenRefs(), 0);
        }
        api_.reset();
    }

    std::unique_ptr<FakeDnsSd> fake_;
    std::unique_ptr<DnsSdApi> api_;
    ListRecorder recorder_;
    std::unique_ptr<BonjourBrowser> browser_;
};

using BrowserAfterFloodChurn = BrowserAfterFlood;

// A teacher who starts during a flood, while the swamped daemon fails every lookup, has
// collected failures and their back-off by the time the flood is withdrawn. Those failures
// say nothing about the teacher: once the new browse has confirmed it, it is looked up at
// once and listed.
TEST_P(BrowserAfterFlood, TeacherWhoseLookupsFailedDuringTheFloodIsListedSoonAfterIt) {
    const int leftovers = GetParam().leftovers;
    const int known = static_cast<int>(BonjourBrowserImpl::kMaxKnown);
    const int flood = known + 100;  // the last 100 are turned away
    browser_ = BonjourBrowser::Create(kType, &recorder_, *api_);
    ASSERT_TRUE(browser_->IsValid());

    // The swamped daemon fails lookups at once, so every flood name has had its turn by the
    // time the teacher's back-off ends, and the teacher fails again then.
    for (int i = 0; i < flood; ++i) fake_->SetLookup(FloodName(i), kFakeLookupFails);
    fake_->SetLookup(kTeacher, kFakeLookupFails);
    for (int i = 0; i < known - 1; ++i) fake_->Announce(FloodName(i), kType);
    fake_->Announce(kTeacher, kType);  // the last one the browser takes in
    for (int i = known - 1; i < flood; ++i) fake_->Announce(FloodName(i), kType);

    // The second failure backs off longer than the teacher may take below.
    ASSERT_TRUE(WaitCount([&] { return fake_->FailuresSent(kTeacher); }, 2,
                          std::chrono::nanoseconds(BonjourBrowserImpl::kFirstRetryNs) + std::chrono::seconds(30)))
        << "the teacher was looked up " << fake_->Resolves(kTeacher) << " times, "
        << fake_->FailuresSent(kTeacher) << " failed";

    // The flood is over: the teacher answers, the flood goes (but for its leftovers).
    fake_->SetLookup(kTeacher, kFakeLookupAnswers, kTeacherHost, kTeacherPort, kTeacherAddress);
    for (int i = 0; i < leftovers; ++i) fake_->SetLookup(FloodName(i), kFakeLookupNeverAnswers);
    for (int i = leftovers; i < flood; ++i) fake_->Withdraw(FloodName(i), kType);
    const auto withdrawn = std::chrono::steady_clock::now();

    BonjourServiceInfo teacher;
    ASSERT_TRUE(recorder_.WaitListed(kTeacher, std::chrono::nanoseconds(kListedWithinNs), &teacher))
        << "not listed within " << kListedWithinNs / kNsPerMs << " ms of the withdrawal; looked up "
        << fake_->Resolves(kTeacher) << " times, " << fake_->FailuresSent(kTeacher) << " failed";
    std::fprintf(stderr, "teacher listed %lld ms after the withdrawal\n",
                 static_cast<long long>(
                     std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - withdrawn).count()));
    EXPECT_EQ(teacher.address, kTeacherAddress);
    EXPECT_EQ(teacher.port, kTeacherPort);
    EXPECT_EQ(teacher.hostName, kTeacherHost);
    EXPECT_FALSE(teacher.lock);
    // Nothing of the flood is listed: none of its lookups ever answered.
    for (const auto& service : recorder_.Last()) EXPECT_EQ(service.name, kTeacher);
}

// A swamped daemon drops a flood's names from its cache and reports them again as the
// flood announces them anew; a new browse reports whatever the cache holds. Names that
// come back that way were announced before the teacher who starts during the flood, and
// are not looked up before the teacher, however many of them nothing answers for.
TEST_F(BrowserAfterFloodChurn, NamesTheDaemonReportsAgainDoNotGoBeforeTheTeacher) {
    const int known = static_cast<int>(BonjourBrowserImpl::kMaxKnown);
    // Each holds a lookup until it times out: these alone would keep the teacher waiting
    // several times the bound below if they went first.
    const int leftovers = 100;
    static_assert(100 / BonjourBrowserImpl::kMaxLookups * BonjourBrowserImpl::kLookupTimeoutNs > 4 * kListedWithinNs,
                  "the leftovers would outlast the bound");
    browser_ = BonjourBrowser::Create(kType, &recorder_, *api_);
    ASSERT_TRUE(browser_->IsValid());
    for (int i = 0; i < known; ++i) fake_->SetLookup(FloodName(i), kFakeLookupNeverAnswers);
    fake_->SetLookup(kTeacher, kFakeLookupAnswers, kTeacherHost, kTeacherPort, kTeacherAddress);

    // The flood fills what the browser knows; the teacher starts and is turned away.
    for (int i = 0; i < known; ++i) fake_->Announce(FloodName(i), kType);
    fake_->Announce(kTeacher, kType);
    // The daemon drops some of the flood from its cache and takes them in again.
    for (int i = 0; i < leftovers; ++i) {
        fake_->Withdraw(FloodName(i), kType);
        fake_->Announce(FloodName(i), kType);
    }
    // The flood is withdrawn, but for those the daemon reported again last.
    for (int i = leftovers; i < known; ++i) fake_->Withdraw(FloodName(i), kType);
    const auto withdrawn = std::chrono::steady_clock::now();

    BonjourServiceInfo teacher;
    ASSERT_TRUE(recorder_.WaitListed(kTeacher, std::chrono::nanoseconds(kListedWithinNs), &teacher))
        << "not listed within " << kListedWithinNs / kNsPerMs << " ms of the withdrawal; looked up "
        << fake_->Resolves(kTeacher) << " times";
    std::fprintf(stderr, "teacher listed %lld ms after the withdrawal\n",
                 static_cast<long long>(
                     std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - withdrawn).count()));
    EXPECT_EQ(teacher.address, kTeacherAddress);
    EXPECT_EQ(fake_->Resolves(kTeacher), 1);
}

// A new browse after a flood reports what the daemon's cache holds in no particular
// order: here the teacher and, after it, names the flood left that nothing answers for,
// each of which would hold a lookup until it times out. The teacher is listed within 10 s
// of the withdrawal all the same.
TEST_F(BrowserAfterFloodChurn, NamesNothingAnswersForReportedAfterTheTeacherDoNotHideIt) {
    const int known = static_cast<int>(BonjourBrowserImpl::kMaxKnown);
    const int leftovers = 200;
    constexpr int64_t kBoundNs = 10LL * 1000 * kNsPerMs;
    static_assert(200 / BonjourBrowserImpl::kMaxLookups * BonjourBrowserImpl::kLookupTimeoutNs > 4 * kBoundNs,
                  "full lookups of the leftovers would outlast the bound");
    browser_ = BonjourBrowser::Create(kType, &recorder_, *api_);
    ASSERT_TRUE(browser_->IsValid());
    for (int i = 0; i < known + leftovers; ++i) fake_->SetLookup(FloodName(i), kFakeLookupNeverAnswers);
    fake_->SetLookup(kTeacher, kFakeLookupAnswers, kTeacherHost, kTeacherPort, kTeacherAddress);

    // The browser knows all it may; the teacher and then the leftovers are turned away.
    for (int i = 0; i < known; ++i) fake_->Announce(FloodName(i), kType);
    fake_->Announce(kTeacher, kType);
    for (int i = known; i < known + leftovers; ++i) fake_->Announce(FloodName(i), kType);
    // The daemon's cache takes the teacher in again, so that the new browse below reports
    // it after the leftovers, when their lookups hold every place.
    fake_->Withdraw(kTeacher, kType);
    fake_->Announce(kTeacher, kType);
    for (int i = 0; i < known; ++i) fake_->Withdraw(FloodName(i), kType);
    const auto withdrawn = std::chrono::steady_clock::now();

    BonjourServiceInfo teacher;
    ASSERT_TRUE(recorder_.WaitListed(kTeacher, std::chrono::nanoseconds(kBoundNs), &teacher))
        << "not listed within " << kBoundNs / kNsPerMs << " ms of the withdrawal; looked up "
        << fake_->Resolves(kTeacher) << " times";
    std::fprintf(stderr, "teacher listed %lld ms after the withdrawal\n",
                 static_cast<long long>(
                     std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - withdrawn).count()));
    EXPECT_EQ(teacher.address, kTeacherAddress);
    EXPECT_EQ(teacher.port, kTeacherPort);
}

// A TCP port on loopback that refuses connections (bound, not listening: a PC whose
// program ended), or accepts them (listening: a share's host), until destroyed.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening, uint16_t port = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof sin;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
            (listening && listen(fd_, 64) != 0) || getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &size) != 0)
            return;
        port_ = ntohs(sin.sin_port);
    }
    ~LoopbackPort() {
        if (fd_ >= 0) close(fd_);
    }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

bool Listed(const std::vector<BonjourServiceInfo>& services, const std::string& name) {
    return std::any_of(services.begin(), services.end(), [&](const BonjourServiceInfo& s) { return s.name == name; });
}

using BrowserChecksHosts = BrowserAfterFlood;

// A share whose goodbye was lost stays announced by the daemon. Once the program asks
// (its session with the share ended from the share's side), the host is checked, and the
// share leaves the list and stays out while nothing answers there, however often the
// daemon's cache answers its lookups; a host that answers again is listed again.
TEST_F(BrowserChecksHosts, AShareWhoseHostIsGoneLeavesTheListAndComesBackWithIt) {
    auto host = std::make_unique<LoopbackPort>(true);
    const uint16_t port = host->Port();
    ASSERT_NE(port, 0);
    browser_ = BonjourBrowser::Create(kType, &recorder_, *api_);
    ASSERT_TRUE(browser_->IsValid());
    fake_->SetLookup(kTeacher, kFakeLookupAnswers, kTeacherHost, port, "127.0.0.1");
    fake_->Announce(kTeacher, kType);
    BonjourServiceInfo teacher;
    ASSERT_TRUE(recorder_.WaitListed(kTeacher, std::chrono::seconds(10), &teacher));

    // A check of a host that answers changes nothing.
    browser_->Recheck("127.0.0.1", port);
    EXPECT_FALSE(qjtest::WaitUntil([&] { return !Listed(recorder_.Last(), kTeacher); }, 1000));

    // The share ends; its announcement stays.
    host.reset();
    host = std::make_unique<LoopbackPort>(false, port);
    ASSERT_EQ(host->Port(), port) << "the port was taken meanwhile";
    const auto asked = std::chrono::steady_clock::now();
    browser_->Recheck("127.0.0.1", port);
    ASSERT_TRUE(qjtest::WaitUntil([&] { return !Listed(recorder_.Last(), kTeacher); }, 3000))
        << "still listed 3 s after the check was asked for";
    std::fprintf(stderr, "dropped %lld ms after the check was asked for\n",
                 static_cast<long long>(
                     std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - asked).count()));
    // Looked up again from the daemon's cache after the back-off, and still not listed.
    const int resolves = fake_->Resolves(kTeacher);
    ASSERT_TRUE(WaitCount([&] { return fake_->Resolves(kTeacher); }, resolves + 1,
                          std::chrono::nanoseconds(BonjourBrowserImpl::kFirstRetryNs) + std::chrono::seconds(5)));
    EXPECT_FALSE(qjtest::WaitUntil([&] { return Listed(recorder_.Last(), kTeacher); }, 2000))
        << "listed again while its host does not answer";

    // The share starts again on the same port: listed once its lookup comes round.
    host.reset();
    host = std::make_unique<LoopbackPort>(true, port);
    ASSERT_EQ(host->Port(), port);
    EXPECT_TRUE(recorder_.WaitListed(
        kTeacher, std::chrono::nanoseconds(2 * BonjourBrowserImpl::kFirstRetryNs) + std::chrono::seconds(5), &teacher));
}

// 900 names announced for long, whose hosts are gone (a flood with no goodbyes), fill the
// list; a teacher who starts after them is listed within 10 s all the same: the names
// whose hosts do not answer make room.
TEST_F(BrowserChecksHosts, AFullListMakesRoomForATeacherWhoStartsAfterAFlood) {
    const int flood = 900;
    LoopbackPort gone(false);
    LoopbackPort host(true);
    ASSERT_NE(gone.Port(), 0);
    ASSERT_NE(host.Port(), 0);
    browser_ = BonjourBrowser::Create(kType, &recorder_, *api_);
    ASSERT_TRUE(browser_->IsValid());
    for (int i = 0; i < flood; ++i) {
        fake_->SetLookup(FloodName(i), kFakeLookupAnswers, "flood.local.", gone.Port(), "127.0.0.1");
        fake_->Announce(FloodName(i), kType);
    }
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] { return recorder_.Most() >= static_cast<size_t>(BonjourBrowserImpl::kMaxListed); }, 60000))
        << "the flood filled no list: at most " << recorder_.Most() << " listed";

    fake_->SetLookup(kTeacher, kFakeLookupAnswers, kTeacherHost, host.Port(), "127.0.0.1");
    fake_->Announce(kTeacher, kType);
    const auto announced = std::chrono::steady_clock::now();
    BonjourServiceInfo teacher;
    ASSERT_TRUE(recorder_.WaitListed(kTeacher, std::chrono::seconds(10), &teacher))
        << "not listed within 10 s; " << recorder_.Last().size() << " listed";
    std::fprintf(stderr, "teacher listed %lld ms after its announcement\n",
                 static_cast<long long>(
                     std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - announced).count()));
    EXPECT_EQ(teacher.port, host.Port());
    // Its host answers: the checks that go on while the list is full never drop it.
    EXPECT_FALSE(qjtest::WaitUntil([&] { return !Listed(recorder_.Last(), kTeacher); }, 5000))
        << "the teacher left the list";
    EXPECT_LE(recorder_.Last().size(), static_cast<size_t>(BonjourBrowserImpl::kMaxListed));
}

// A flood that stays (300 names, more than the list shows, their hosts never looked up to
// the end) swamped the daemon, which dropped the announcement of a teacher who started
// meanwhile: a new browse, made by itself while the flood goes on, learns of the teacher
// and lists it. The browses so made are spaced: none more before twice the first wait.
TEST_F(BrowserChecksHosts, ATeacherTheSwampedDaemonDroppedIsListedByABrowseMadeAnew) {
    const int flood = 300;
    LoopbackPort host(true);
    ASSERT_NE(host.Port(), 0);
    browser_ = BonjourBrowser::Create(kType, &recorder_, *api_);
    ASSERT_TRUE(browser_->IsValid());
    for (int i = 0; i < flood; ++i) fake_->Announce(FloodName(i), kType);
    fake_->SetLookup(kTeacher, kFakeLookupAnswers, kTeacherHost, host.Port(), "127.0.0.1");
    fake_->AnnounceQuietly(kTeacher, kType);
    const auto announced = std::chrono::steady_clock::now();
    EXPECT_EQ(fake_->Browses(), 1);
    BonjourServiceInfo teacher;
    const auto within = std::chrono::nanoseconds(BonjourBrowserImpl::kSwampedRebrowseNs +
                                                 BonjourBrowserImpl::kConfirmMaxNs) +
                        std::chrono::seconds(5);
    ASSERT_TRUE(recorder_.WaitListed(kTeacher, std::chrono::duration_cast<Ms>(within), &teacher))
        << "not listed; " << fake_->Browses() << " browses";
    const auto listedAfter = std::chrono::steady_clock::now() - announced;
    std::fprintf(stderr, "teacher the daemon dropped listed %lld ms after its announcement\n",
                 static_cast<long long>(std::chrono::duration_cast<Ms>(listedAfter).count()));
    EXPECT_EQ(teacher.port, host.Port());
    EXPECT_EQ(fake_->Browses(), 2);
    // The next browse of the flood waits twice as long as the first did.
    const auto quiet = std::chrono::nanoseconds(2 * BonjourBrowserImpl::kSwampedRebrowseNs) - listedAfter -
                       std::chrono::seconds(1);
    EXPECT_FALSE(qjtest::WaitUntil([&] { return fake_->Browses() > 2; },
                                   int(std::chrono::duration_cast<Ms>(quiet).count())))
        << "browsed anew again within twice the first wait";
    EXPECT_TRUE(Listed(recorder_.Last(), kTeacher));
}

INSTANTIATE_TEST_SUITE_P(Floods, BrowserAfterFlood,
                         ::testing::Values(FloodCase{"AllWithdrawn", 0}, FloodCase{"LeftoversThatNeverAnswer", 40}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.label); });

}  // namespace

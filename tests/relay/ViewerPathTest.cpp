// ViewerPath without a socket: the checks a viewer sends are written here from the wire
// format (tests/relay_stun/StunTestWire.h, no relay code), and what the path sends is
// kept. A check passes only with this session's credentials; media goes to the first
// address that passed, and moves to a nominated one only once that address has answered
// a check of ours signed with the viewer's password, spaced while media flows; checks of
// ours are repeated a few times and started at a bounded rate.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "StunTestWire.h"
#include "ViewerPath.h"

namespace {

using stuntest::Bytes;

constexpr int64_t kMs = 1000ll * 1000;
const char* kLocalUfrag = "rlay";
const char* kLocalPwd = "relaypasswordrelaypasswo";
const char* kRemoteUfrag = "view";
const char* kRemotePwd = "viewerpasswordviewerpass";

sockaddr_in Address(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A viewer's connectivity check, signed with the key it was given (the relay's password).
Bytes Check(uint8_t id, bool nominate, const std::string& username = std::string(kLocalUfrag) + ":" + kRemoteUfrag,
            const std::string& key = kLocalPwd) {
    uint8_t tid[12] = {};
    tid[11] = id;
    Bytes m = stuntest::Header(0x0001, tid);
    stuntest::Attr(m, 0x0006, username);
    Bytes priority;
    stuntest::Put32(priority, 0x6e0001ff);
    stuntest::Attr(m, 0x0024, priority);
    if (nominate) stuntest::Attr(m, 0x0025, Bytes());
    Bytes tie;
    stuntest::Put32(tie, 1);
    stuntest::Put32(tie, 2);
    stuntest::Attr(m, 0x802A, tie);
    stuntest::AddIntegrity(m, key);
    stuntest::AddFingerprint(m);
    return m;
}

// The viewer's answer to a check of ours (its transaction), signed with its own password.
Bytes Answer(const Bytes& ourCheck, const std::string& key = kRemotePwd) {
    Bytes m = stuntest::Header(0x0101, ourCheck.data() + 8);
    stuntest::AddIntegrity(m, key);
    stuntest::AddFingerprint(m);
    return m;
}

struct Sent {
    Bytes data;
    sockaddr_in to;
};

class ViewerPathTest : public ::testing::Test {
protected:
    ViewerPathTest() : path_(7, Credentials(), [this](const uint8_t* d, size_t n, const sockaddr_in& to) {
                                 sent_.push_back({Bytes(d, d + n), to});
                             }, Timing()) {}

    static ViewerPath::Credentials Credentials() {
        ViewerPath::Credentials c;
        c.localUfrag = kLocalUfrag;
        c.localPwd = kLocalPwd;
        c.remoteUfrag = kRemoteUfrag;
        c.remotePwd = kRemotePwd;
        c.tieBreaker = 42;
        return c;
    }
    static ViewerPath::Timing Timing() { return ViewerPath::Timing(); }

    bool Feed(const Bytes& m, const sockaddr_in& from, bool live = true) {
        return path_.OnStun(m.data(), m.size(), from, live, now_);
    }
    // Our checks (binding requests) sent to `to`.
    std::vector<Bytes> ChecksTo(const sockaddr_in& to) const {
        std::vector<Bytes> checks;
        for (const Sent& s : sent_)
            if (ViewerPath::SameAddress(s.to, to) && stuntest::Get16(s.data.data()) == 0x0001) checks.push_back(s.data);
        return checks;
    }
    void Tick(int64_t ms, bool live = true) {
        for (int64_t end = now_ + ms * kMs; now_ < end;) {
            now_ += 20 * kMs;
            path_.OnTick(live, now_);
        }
    }

    std::vector<Sent> sent_;
    ViewerPath path_;
    int64_t now_ = 100000 * kMs;
    const sockaddr_in first_ = Address("10.0.0.5", 5000);
    const sockaddr_in second_ = Address("10.0.0.6", 6000);
};

TEST_F(ViewerPathTest, OnlyChecksOfThisSessionPassAndAreAnswered) {
    struct Case {
        const char* name;
        Bytes check;
        bool passes;
    };
    const Case cases[] = {
        {"signed with our password", Check(1, false), true},
        {"signed with another key", Check(2, false, std::string(kLocalUfrag) + ":" + kRemoteUfrag, "wrongwrongwrongwrongwrong"), false},
        {"from an earlier session of the viewer", Check(3, false, std::string(kLocalUfrag) + ":old"), false},
        {"for another session of ours", Check(4, false, std::string("othr:") + kRemoteUfrag), false},
    };
    for (const Case& c : cases) {
        ViewerPath path(1, Credentials(), [this](const uint8_t* d, size_t n, const sockaddr_in& to) {
            sent_.push_back({Bytes(d, d + n), to});
        });
        sent_.clear();
        EXPECT_EQ(path.OnStun(c.check.data(), c.check.size(), first_, false, now_), c.passes) << c.name;
        EXPECT_EQ(path.HasRemote(), c.passes) << c.name;
        EXPECT_EQ(path.Validated(first_), c.passes) << c.name;
        ASSERT_EQ(sent_.size(), c.passes ? 1u : 0u) << c.name;
        if (c.passes) {
            // A success response to that transaction, sealed with our password.
            EXPECT_EQ(stuntest::Get16(sent_[0].data.data()), 0x0101);
            EXPECT_TRUE(std::equal(sent_[0].data.begin() + 8, sent_[0].data.begin() + 20, c.check.begin() + 8));
            EXPECT_TRUE(stuntest::SealVerifies(sent_[0].data, kLocalPwd));
            EXPECT_TRUE(ViewerPath::SameAddress(path.Remote(), first_));
        }
    }
}

TEST_F(ViewerPathTest, MediaMovesToANominatedAddressOnlyOnceItAnsweredOurCheck) {
    ASSERT_TRUE(Feed(Check(1, true), first_, false));
    ASSERT_TRUE(ViewerPath::SameAddress(path_.Remote(), first_));
    // The viewer nominates another address: it is checked, and media stays meanwhile.
    ASSERT_TRUE(Feed(Check(2, true), second_, false));
    const std::vector<Bytes> checks = ChecksTo(second_);
    ASSERT_EQ(checks.size(), 1u);
    // Ours: USERNAME "<theirs>:<ours>", signed with the viewer's password.
    const Bytes username = stuntest::AttrValue(checks[0], 0x0006);
    EXPECT_EQ(std::string(username.begin(), username.end()), std::string(kRemoteUfrag) + ":" + kLocalUfrag);
    EXPECT_TRUE(stuntest::SealVerifies(checks[0], kRemotePwd));
    EXPECT_TRUE(ViewerPath::SameAddress(path_.Remote(), first_));
    // Answers that prove nothing: from elsewhere, signed with another key, another transaction.
    EXPECT_FALSE(Feed(Answer(checks[0]), Address("10.0.0.66", 6000), false));
    EXPECT_FALSE(Feed(Answer(checks[0], kLocalPwd), second_, false));
    Bytes otherTransaction = Answer(checks[0]);
    otherTransaction[19] ^= 1;
    EXPECT_FALSE(Feed(otherTransaction, second_, false));
    EXPECT_TRUE(ViewerPath::SameAddress(path_.Remote(), first_));
    // The real answer moves it (before media flows, at once).
    EXPECT_TRUE(Feed(Answer(checks[0]), second_, false));
    EXPECT_TRUE(ViewerPath::SameAddress(path_.Remote(), second_));
}

TEST_F(ViewerPathTest, WhileMediaFlowsMovesAreSpaced) {
    const ViewerPath::Timing timing;
    ASSERT_TRUE(Feed(Check(1, true), first_));
    Tick(200);
    ASSERT_TRUE(Feed(Check(2, true), second_));
    ASSERT_EQ(ChecksTo(second_).size(), 1u);
    ASSERT_TRUE(Feed(Answer(ChecksTo(second_)[0]), second_));
    // Consent is there, but the last move (to the first address) is too recent.
    EXPECT_TRUE(ViewerPath::SameAddress(path_.Remote(), first_));
    Tick(timing.moveGapNs / kMs);
    EXPECT_TRUE(ViewerPath::SameAddress(path_.Remote(), second_));
}

TEST_F(ViewerPathTest, AnUnansweredCheckIsRepeatedAFewTimesAndNewOnesAreStartedAtABoundedRate) {
    const ViewerPath::Timing timing;
    ASSERT_TRUE(Feed(Check(1, true), first_, false));
    ASSERT_TRUE(Feed(Check(2, true), second_, false));
    Tick(timing.probeRetryNs * (timing.probeAttempts + 3) / kMs, false);
    EXPECT_EQ(ChecksTo(second_).size(), static_cast<size_t>(timing.probeAttempts));
    EXPECT_TRUE(ViewerPath::SameAddress(path_.Remote(), first_));
    // A flood of nominations of ever other addresses: a check of ours at most once per gap.
    sent_.clear();
    const int64_t start = now_;
    for (int i = 0; i < 200; ++i) {
        char ip[32];
        snprintf(ip, sizeof ip, "10.0.1.%d", i + 1);
        Feed(Check(static_cast<uint8_t>(10 + i), true), Address(ip, 7000), false);
        Tick(20, false);
    }
    size_t started = 0;
    std::vector<std::string> targets;
    for (const Sent& s : sent_)
        if (stuntest::Get16(s.data.data()) == 0x0001) {
            char ip[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &s.to.sin_addr, ip, sizeof ip);
            if (std::find(targets.begin(), targets.end(), ip) == targets.end()) targets.push_back(ip), ++started;
        }
    EXPECT_LE(started, static_cast<size_t>((now_ - start) / timing.probeGapNs + 1));
    EXPECT_TRUE(ViewerPath::SameAddress(path_.Remote(), first_));
}

}  // namespace

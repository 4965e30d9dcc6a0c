/*
 * Exercises our STUN code against the viewer-side peer wrapped by NiceStunPeer, in both
 * directions. Checks the peer builds must parse with our credentials. The success, error and
 * request messages we build must be accepted or refused by the peer as each test expects. Every
 * test uses a new NiceStunPeer and fresh random Credentials, so tests share no state. The usual
 * order is MakeCheck on the peer, then ParseBindingRequest on our side to recover the transaction
 * id, then one of our builders, then Process or AnswerCheck on the peer.
 */
#include "NiceStunPeer.h"
#include "StunMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Fresh random ICE credentials for each case: ufrag is ours (4 characters), theirUfrag is the
// viewer's (8), and password is the one key both sides sign with in these tests.
struct Credentials {
    std::string ufrag = StunMessage::RandomIceString(4);
    std::string password = StunMessage::RandomIceString(24);
    std::string theirUfrag = StunMessage::RandomIceString(8);
    // The username a viewer puts in a check to us has our ufrag first, so ParseBindingRequest
    // accepts it with cred.ufrag and reports kWrongUsername with cred.theirUfrag.
    std::string Username() const { return ufrag + ":" + theirUfrag; }
};

// Any ':' in the text picks IPv6, otherwise IPv4; the port is stored in network order through
// htons.
sockaddr_storage Address(const char* ip, uint16_t port) {
    sockaddr_storage ss{};
    if (std::strchr(ip, ':')) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        inet_pton(AF_INET6, ip, &a->sin6_addr);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        inet_pton(AF_INET, ip, &a->sin_addr);
    }
    return ss;
}

// Compares only family, port and address bytes; other sockaddr_in6 fields such as the scope id are
// not looked at, so the link-local case matches on address and port alone.
bool SameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, 16) == 0;
}

}  // namespace

TEST(StunLibniceInteropTest, ChecksFromLibniceParse) {
    struct Case {
        bool useCandidate;
        bool controlling;
        uint32_t priority;
        uint64_t tie;
    };
    // Three checks cover both flags and the edge values of priority and tie-breaker (all ones,
    // zero, one), so field widths and byte order are exercised.
    for (const Case& c : {Case{true, true, 0x7e7f00ff, 0x0123456789abcdefull}, Case{false, true, 1, 0},
                          Case{false, false, 0xffffffff, ~0ull}}) {
        SCOPED_TRACE(testing::Message() << c.useCandidate << c.controlling);
        NiceStunPeer viewer;
        Credentials cred;
        const auto check =
            viewer.MakeCheck(cred.Username(), cred.password, c.useCandidate, c.controlling, c.priority, c.tie);
        ASSERT_FALSE(check.empty());
        ASSERT_TRUE(StunMessage::LooksLikeStun(check.data(), check.size()));
        StunBindingRequest req;
        // With our ufrag and the shared password the check must parse, and every field the peer
        // was told to send must come back unchanged.
        ASSERT_EQ(StunMessage::ParseBindingRequest(check.data(), check.size(), cred.ufrag, cred.password, &req),
                  StunResult::kOk);
        EXPECT_EQ(req.username, cred.Username());
        EXPECT_EQ(req.useCandidate, c.useCandidate);
        EXPECT_EQ(req.iceControlling, c.controlling);
        // Exactly one role attribute is present: controlling=false must come back as
        // ICE-CONTROLLED.
        EXPECT_EQ(req.iceControlled, !c.controlling);
        EXPECT_EQ(req.tieBreaker, c.tie);
        EXPECT_EQ(req.priority, c.priority);

        StunBindingRequest other;
        // The same bytes checked under a different password must fail integrity even though the
        // username still matches.
        EXPECT_EQ(StunMessage::ParseBindingRequest(check.data(), check.size(), cred.ufrag,
                                                   StunMessage::RandomIceString(24), &other),
                  StunResult::kBadIntegrity);
        // Passing the viewer's ufrag as ours makes the first part of the username mismatch.
        EXPECT_EQ(StunMessage::ParseBindingRequest(check.data(), check.size(), cred.theirUfrag, cred.password, &other),
                  StunResult::kWrongUsername);
    }
}

TEST(StunLibniceInteropTest, LibniceAcceptsOurSuccess) {
    // Loopback, private, IPv6 loopback and link-local addresses, each to be echoed back as the
    // mapped address.
    for (const char* ip : {"127.0.0.1", "192.168.17.250", "::1", "fe80::1234:5678:9abc:def0"}) {
        SCOPED_TRACE(ip);
        NiceStunPeer viewer;
        Credentials cred;
        const auto check = viewer.MakeCheck(cred.Username(), cred.password, true, true, 12345, 42);
        StunBindingRequest req;
        ASSERT_EQ(StunMessage::ParseBindingRequest(check.data(), check.size(), cred.ufrag, cred.password, &req),
                  StunResult::kOk);

        const sockaddr_storage from = Address(ip, 50123);
        uint8_t out[StunMessage::kMaxSuccessSize];
        // Reusing the transaction id from the parsed check is what lets the peer pair this success
        // with its outstanding check.
        const size_t size = StunMessage::BuildBindingSuccess(
            req.transactionId, reinterpret_cast<const sockaddr*>(&from), cred.password, out, sizeof out);
        ASSERT_GT(size, 0u);
        const NiceStunPeer::Reply reply = viewer.Process({out, out + size});
        ASSERT_EQ(reply.outcome, NiceStunPeer::Outcome::kSuccess);
        // The peer must read back the same endpoint we encoded from `from`.
        EXPECT_TRUE(SameEndpoint(reply.mapped, from));
    }
}

TEST(StunLibniceInteropTest, LibniceRejectsForgedSuccess) {
    NiceStunPeer viewer;
    Credentials cred;
    const auto check = viewer.MakeCheck(cred.Username(), cred.password, false, true, 1, 1);
    StunBindingRequest req;
    ASSERT_EQ(StunMessage::ParseBindingRequest(check.data(), check.size(), cred.ufrag, cred.password, &req),
              StunResult::kOk);
    const sockaddr_storage from = Address("127.0.0.1", 4000);
    uint8_t out[StunMessage::kMaxSuccessSize];
    // Signed with a password the viewer never gave us: it must not trust the answer.
    const size_t size = StunMessage::BuildBindingSuccess(req.transactionId, reinterpret_cast<const sockaddr*>(&from),
                                                         StunMessage::RandomIceString(24), out, sizeof out);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(viewer.Process({out, out + size}).outcome, NiceStunPeer::Outcome::kRejectedByAgent);
}

TEST(StunLibniceInteropTest, LibniceSeesOurRoleConflict) {
    NiceStunPeer viewer;
    Credentials cred;
    // controlling=false makes the peer send ICE-CONTROLLED; our 487 answer, signed with the shared
    // password, must surface as kRoleConflict rather than as a plain failure.
    const auto check = viewer.MakeCheck(cred.Username(), cred.password, false, false, 1, 7);
    StunBindingRequest req;
    ASSERT_EQ(StunMessage::ParseBindingRequest(check.data(), check.size(), cred.ufrag, cred.password, &req),
              StunResult::kOk);
    ASSERT_TRUE(req.iceControlled);
    uint8_t out[256];
    const size_t size =
        StunMessage::BuildBindingError(req.transactionId, 487, "Role Conflict", cred.password, out, sizeof out);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(viewer.Process({out, out + size}).outcome, NiceStunPeer::Outcome::kRoleConflict);
}

// The check we send to an address a viewer nominated before its media may move there:
// the viewer's own agent must take it as one of its session's checks and answer, and
// only that answer may pass.
TEST(StunLibniceInteropTest, LibniceAnswersOurConsentCheckAndOnlyItsAnswerPasses) {
    NiceStunPeer viewer;
    Credentials cred;  // ours: ufrag; the viewer's: theirUfrag and password
    // The username is reversed here: in a check we send, the viewer is the receiver, so its ufrag
    // comes first and cred.password stands for the viewer's key.
    const std::string viewerUsername = cred.theirUfrag + ":" + cred.ufrag;
    const uint8_t tid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t out[256];
    const size_t size = StunMessage::BuildBindingRequest(tid, viewerUsername, cred.password, 0x7effffff,
                                                         0x0123456789abcdefull, out, sizeof out);
    ASSERT_GT(size, 0u);
    const sockaddr_storage relay = Address("127.0.0.1", 40404);
    // An empty reply means the peer did not take our check as valid for its session.
    const std::vector<uint8_t> answer = viewer.AnswerCheck({out, out + size}, viewerUsername, cred.password, relay);
    ASSERT_FALSE(answer.empty()) << "libnice refused our check";
    EXPECT_EQ(StunMessage::ParseBindingSuccess(answer.data(), answer.size(), tid, cred.password), StunResult::kOk);

    // Another transaction, or a key that is not the viewer's, is no answer to ours.
    const uint8_t otherTid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13};
    // Changing only the last transaction id byte, from 12 to 13, is enough for the answer to be
    // refused as another transaction's.
    EXPECT_EQ(StunMessage::ParseBindingSuccess(answer.data(), answer.size(), otherTid, cred.password),
              StunResult::kNotOurTransaction);
    EXPECT_EQ(StunMessage::ParseBindingSuccess(answer.data(), answer.size(), tid, StunMessage::RandomIceString(24)),
              StunResult::kBadIntegrity);
    // The viewer's agent refuses a check signed with anything but its password.
    const size_t forged = StunMessage::BuildBindingRequest(tid, viewerUsername, StunMessage::RandomIceString(24),
                                                           0x7effffff, 1, out, sizeof out);
    ASSERT_GT(forged, 0u);
    // The forged check reuses the tid and username but is signed with a random key, so the peer
    // must return nothing.
    EXPECT_TRUE(viewer.AnswerCheck({out, out + forged}, viewerUsername, cred.password, relay).empty());
}

/*
 * Tests StunMessage's parsers and builders against published sample messages and against requests
 * assembled byte by byte with the StunTestWire helpers. RequestShape and MakeRequest build a valid
 * request whose attributes can be dropped, rekeyed or extended before or after MESSAGE-INTEGRITY.
 * Each refuse or accept case therefore differs from a known-good message in one way. Parse and
 * Address are shortcuts that default to the sample's ufrag and password and turn text into a
 * sockaddr_storage. All three builders are also checked to write nothing when the buffer is one
 * byte short.
 */
#include "StunMessage.h"
#include "StunTestWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <random>
#include <set>

using namespace stuntest;

namespace {

// The key the published samples are signed with; SuccessMatchesPublishedResponses asserts that
// they verify under it and fail under it plus one character.
const std::string kPassword = "VOgYmcXo6WrTqBz/QlBxDz";
// The transaction id the sample request parses to and both sample responses are accepted under, so
// the response cases can reuse it.
const uint8_t kTid[12] = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// Published sample Binding request: SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME
// "evtj:h6vY", MESSAGE-INTEGRITY, FINGERPRINT.
const Bytes kSampleRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
    0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f,
    0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
    0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
    0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

// Published sample responses for 192.0.2.1:32853 and [2001:db8:1234:5678:11:2233:4455:6677]:32853.
const Bytes kSampleIpv4Response = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};
const Bytes kSampleIpv6Response = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
    0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25,
    0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14, 0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1,
    0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb,
    0x0b, 0x4c};

// Defaults to the sample's ufrag and kPassword, so most cases pass only the message. The ufrag is
// matched against the whole part of the username before the colon.
StunResult Parse(const Bytes& m, StunBindingRequest* out, const std::string& ufrag = "evtj",
                 const std::string& password = kPassword) {
    return StunMessage::ParseBindingRequest(m.data(), m.size(), ufrag, password, out);
}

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

// A request as a viewer sends it, assembled by the test writer, with a hook to put extra
// attributes before MESSAGE-INTEGRITY and after it.
struct RequestShape {
    // Message type written into the header; 0x0001 is the Binding request, and other types are
    // refused as kNotBindingRequest.
    uint16_t type = 0x0001;
    bool username = true;
    bool integrity = true;
    bool fingerprint = true;
    // Password used for MESSAGE-INTEGRITY; changing it while Parse keeps kPassword yields
    // kBadIntegrity.
    std::string key = kPassword;
    // Optional hooks that append raw attributes just before MESSAGE-INTEGRITY or just after it,
    // ahead of FINGERPRINT; empty hooks are skipped.
    std::function<void(Bytes&)> beforeIntegrity;
    std::function<void(Bytes&)> afterIntegrity;
};

// Writes the header, PRIORITY, USERNAME, the before hook, MESSAGE-INTEGRITY, the after hook and
// FINGERPRINT, in that order. With default fields the result is a request Parse accepts, carrying
// the sample's username and priority.
Bytes MakeRequest(const RequestShape& s) {
    Bytes m = Header(s.type, kTid);
    Bytes priority;
    Put32(priority, 0x6e0001ff);
    Attr(m, 0x0024, priority);
    if (s.username) Attr(m, 0x0006, std::string("evtj:h6vY"));
    if (s.beforeIntegrity) s.beforeIntegrity(m);
    if (s.integrity) AddIntegrity(m, s.key);
    if (s.afterIntegrity) s.afterIntegrity(m);
    if (s.fingerprint) AddFingerprint(m);
    return m;
}

}  // namespace

TEST(StunMessageTest, PublishedSampleRequestParses) {
    StunBindingRequest req;
    ASSERT_EQ(Parse(kSampleRequest, &req), StunResult::kOk);
    EXPECT_EQ(0, std::memcmp(req.transactionId, kTid, 12));
    EXPECT_EQ(req.username, "evtj:h6vY");
    EXPECT_EQ(req.priority, 0x6e0001ffu);
    EXPECT_TRUE(req.iceControlled);
    EXPECT_FALSE(req.iceControlling);
    EXPECT_FALSE(req.useCandidate);
    // The tie-breaker comes from the ICE-CONTROLLED attribute as a 64-bit big-endian value.
    EXPECT_EQ(req.tieBreaker, 0x932ff9b151263b36ull);
    EXPECT_TRUE(StunMessage::LooksLikeStun(kSampleRequest.data(), kSampleRequest.size()));
}

TEST(StunMessageTest, SuccessMatchesPublishedResponses) {
    struct Case {
        const char* ip;
        const Bytes* sample;
        size_t expectedSize;
    };
    // Each endpoint is encoded and compared with the published response for it. The IPv4-mapped
    // IPv6 form must be encoded as plain IPv4, giving the same 64 bytes. A real IPv6 address adds
    // 12 bytes (16 address bytes instead of 4), which gives 76.
    for (const Case& c : {Case{"192.0.2.1", &kSampleIpv4Response, 64},
                          Case{"::ffff:192.0.2.1", &kSampleIpv4Response, 64},  // from a dual-stack socket
                          Case{"2001:db8:1234:5678:11:2233:4455:6677", &kSampleIpv6Response, 76}}) {
        SCOPED_TRACE(c.ip);
        // The checker must accept the published message before it can vouch for ours.
        ASSERT_TRUE(SealVerifies(*c.sample, kPassword));
        // Appending one character to the key must break the seal, which shows SealVerifies does
        // not pass everything.
        ASSERT_FALSE(SealVerifies(*c.sample, kPassword + "x"));

        const sockaddr_storage mapped = Address(c.ip, 32853);
        uint8_t out[128];
        const size_t size = StunMessage::BuildBindingSuccess(kTid, reinterpret_cast<const sockaddr*>(&mapped),
                                                             kPassword, out, sizeof out);
        ASSERT_EQ(size, c.expectedSize);
        const Bytes ours(out, out + size);
        EXPECT_EQ(Get16(&ours[0]), 0x0101);
        EXPECT_EQ(0, std::memcmp(&ours[8], kTid, 12));
        // Only the 0x0020 attribute is compared with the sample; the rest of our message is
        // checked through its size, type, transaction id and seal.
        EXPECT_EQ(AttrValue(ours, 0x0020), AttrValue(*c.sample, 0x0020));
        EXPECT_TRUE(SealVerifies(ours, kPassword));

        // Exactly enough room works; one byte less writes nothing.
        uint8_t exact[128];
        EXPECT_EQ(StunMessage::BuildBindingSuccess(kTid, reinterpret_cast<const sockaddr*>(&mapped), kPassword,
                                                   exact, size),
                  size);
        EXPECT_EQ(0, std::memcmp(exact, out, size));
        EXPECT_EQ(StunMessage::BuildBindingSuccess(kTid, reinterpret_cast<const sockaddr*>(&mapped), kPassword,
                                                   exact, size - 1),
                  0u);
    }
    // A family other than AF_INET or AF_INET6 cannot be encoded, so the builder returns 0.
    sockaddr_storage unix{};
    unix.ss_family = AF_UNIX;
    uint8_t out[128];
    EXPECT_EQ(StunMessage::BuildBindingSuccess(kTid, reinterpret_cast<const sockaddr*>(&unix), kPassword, out,
                                               sizeof out),
              0u);
}

TEST(StunMessageTest, RequestsWeMustRefuse) {
    // Copies a message and applies one edit, so each case starts from the untouched sample.
    auto mutate = [](Bytes m, const std::function<void(Bytes&)>& f) {
        f(m);
        return m;
    };
    // Builds a request from a RequestShape after one customisation.
    auto shape = [](const std::function<void(RequestShape&)>& f) {
        RequestShape s;
        f(s);
        return MakeRequest(s);
    };
    // Type 0x0033 is below 0x8000, which STUN treats as comprehension-required; the parser does
    // not know it and must refuse the whole message.
    Bytes unknownRequired{0x00, 0x33, 0x00, 0x04, 1, 2, 3, 4};
    struct Case {
        const char* name;
        Bytes message;
        StunResult expected;
        // Defaults match the sample, so a case names only the credential it changes.
        std::string ufrag = "evtj";
        std::string password = kPassword;
    };
    // Every case must fail with one specific result. The credential cases keep the sample intact,
    // and the structural cases change one thing in an otherwise valid message.
    const std::vector<Case> cases = {
        {"wrong password", kSampleRequest, StunResult::kBadIntegrity, "evtj", "VOuWmtUd6VyKzWp/DuDkIY"},
        {"empty password", kSampleRequest, StunResult::kBadIntegrity, "evtj", ""},
        {"wrong ufrag", kSampleRequest, StunResult::kWrongUsername, "evtk"},
        {"ufrag is only a prefix", kSampleRequest, StunResult::kWrongUsername, "evt"},
        {"their ufrag instead of ours", kSampleRequest, StunResult::kWrongUsername, "h6vY"},
        {"username without colon", shape([](RequestShape& s) {
             // Dropping the normal USERNAME and adding one without a colon leaves no ufrag to
             // match, which counts as kWrongUsername rather than kMalformed.
             s.username = false;
             s.beforeIntegrity = [](Bytes& m) { Attr(m, 0x0006, std::string("evtj")); };
         }),
         StunResult::kWrongUsername},
        {"no integrity", shape([](RequestShape& s) { s.integrity = false; }), StunResult::kNoIntegrity},
        {"no username", shape([](RequestShape& s) { s.username = false; }), StunResult::kMalformed},
        {"integrity keyed with another password", shape([](RequestShape& s) { s.key = "other"; }),
         StunResult::kBadIntegrity},
        {"fingerprint damaged", mutate(kSampleRequest, [](Bytes& m) { m.back() ^= 1; }), StunResult::kBadFingerprint},
        {"signed byte changed, fingerprint redone", mutate(kSampleRequest,
                                                           [](Bytes& m) {
                                                               // Strips the 8-byte FINGERPRINT attribute (4-byte
                                                               // header plus 4-byte CRC) so it can be recomputed
                                                               // after the edit, leaving only MESSAGE-INTEGRITY to
                                                               // catch the change.
                                                               m.resize(m.size() - 8);
                                                               m[44] ^= 1;  // PRIORITY
                                                               AddFingerprint(m);
                                                           }),
         StunResult::kBadIntegrity},
        {"truncated", Bytes(kSampleRequest.begin(), kSampleRequest.end() - 4), StunResult::kMalformed},
        {"header only, length claims more", Bytes(kSampleRequest.begin(), kSampleRequest.begin() + 20),
         StunResult::kMalformed},
        {"trailing byte", mutate(kSampleRequest, [](Bytes& m) { m.push_back(0); }), StunResult::kMalformed},
        {"length not a multiple of 4", mutate(kSampleRequest,
                                              [](Bytes& m) {
                                                  // One extra byte counted in the header length makes
                                                  // the length 4k+1, which STUN never allows.
                                                  m.push_back(0);
                                                  SetLength(m, m.size() - 20);
                                              }),
         StunResult::kMalformed},
        {"attribute runs past the end", mutate(kSampleRequest,
                                               [](Bytes& m) {
                                                   // Raising the high byte makes the first attribute
                                                   // claim far more than the message holds.
                                                   m[22] = 0x01;  // SOFTWARE length 0x0110
                                               }),
         StunResult::kMalformed},
        {"last attribute's padding past the end", mutate(Header(0x0001, kTid),
                                                         [](Bytes& m) {
                                                             // A single attribute of length 5 with only 4 value
                                                             // bytes: length 5 needs 4 + 5 bytes, or 4 + 8 = 12
                                                             // once padded, but the header declares a body of
                                                             // only 8.
                                                             Put16(m, 0x8022);
                                                             Put16(m, 5);
                                                             Put32(m, 0x41414141);
                                                             SetLength(m, 8);
                                                         }),
         StunResult::kMalformed},
        {"unknown required attribute", shape([&](RequestShape& s) {
             // The raw 8-byte attribute goes in before MESSAGE-INTEGRITY, so a valid seal covers
             // it and only its type can cause the refusal.
             s.beforeIntegrity = [&](Bytes& m) { m.insert(m.end(), unknownRequired.begin(), unknownRequired.end()); };
         }),
         StunResult::kMalformed},
        {"integrity of the wrong size", shape([](RequestShape& s) {
             s.integrity = false;
             // MESSAGE-INTEGRITY must hold a 20-byte HMAC-SHA1. With the normal one turned off,
             // this 19-byte value is the only one present.
             s.beforeIntegrity = [](Bytes& m) { Attr(m, 0x0008, Bytes(19, 0)); };
         }),
         StunResult::kMalformed},
        {"priority of the wrong size", shape([](RequestShape& s) {
             // A second PRIORITY of 2 bytes instead of 4, added after the valid one and before the
             // seal.
             s.beforeIntegrity = [](Bytes& m) { Attr(m, 0x0024, Bytes(2, 0)); };
         }),
         StunResult::kMalformed},
        {"attribute after the fingerprint", mutate(kSampleRequest,
                                                   [](Bytes& m) { Attr(m, 0x8022, std::string("late")); }),
         StunResult::kMalformed},
        {"success response", mutate(kSampleRequest, [](Bytes& m) { m[1] = 0x01, m[0] = 0x01; }),
         StunResult::kNotBindingRequest},
        {"indication", mutate(kSampleRequest, [](Bytes& m) { m[1] = 0x11; }), StunResult::kNotBindingRequest},
        {"other method", mutate(kSampleRequest, [](Bytes& m) { m[1] = 0x03; }), StunResult::kNotBindingRequest},
        {"RTP", mutate(kSampleRequest, [](Bytes& m) { m[0] = 0x80; }), StunResult::kNotStun},
        {"DTLS", mutate(kSampleRequest, [](Bytes& m) { m[0] = 0x16; }), StunResult::kNotStun},
        {"no magic cookie", mutate(kSampleRequest, [](Bytes& m) { m[4] = 0; }), StunResult::kNotStun},
        {"shorter than a header", Bytes(kSampleRequest.begin(), kSampleRequest.begin() + 19), StunResult::kNotStun},
        {"empty", Bytes{}, StunResult::kNotStun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StunBindingRequest req;
        // Pre-filled so the check below proves the parser clears username on every refusal rather
        // than leaving it untouched.
        req.username = "stale";
        EXPECT_EQ(Parse(c.message, &req, c.ufrag, c.password), c.expected);
        if (c.expected == StunResult::kBadIntegrity || c.expected == StunResult::kWrongUsername) {
            // The caller answers these with a 401, so it needs the transaction id.
            EXPECT_EQ(0, std::memcmp(req.transactionId, kTid, 12));
        }
        EXPECT_TRUE(req.username.empty()) << "an unauthenticated username must not be handed out";
    }
}

TEST(StunMessageTest, RequestsWeMustAccept) {
    struct Case {
        const char* name;
        RequestShape shape;
    };
    // Each shape differs from the default in one way that must still parse; username and priority
    // are then checked for all four.
    std::vector<Case> cases(4);
    cases[0].name = "no fingerprint";
    cases[0].shape.fingerprint = false;
    cases[1].name = "unknown optional attribute";
    // Type 0xC057 is at or above 0x8000, the optional range, so it is skipped without refusing the
    // message.
    cases[1].shape.beforeIntegrity = [](Bytes& m) { Attr(m, 0xC057, Bytes{0, 1, 0, 0}); };
    cases[2].name = "anything between integrity and fingerprint is ignored";
    // A comprehension-required type and a 1-byte PRIORITY would each be refused before
    // MESSAGE-INTEGRITY; after it they are ignored, and priority keeps the earlier valid value.
    cases[2].shape.afterIntegrity = [](Bytes& m) {
        Attr(m, 0x0033, Bytes{1});
        Attr(m, 0x0024, Bytes{1});
    };
    cases[3].name = "controlling with nomination";
    // USE-CANDIDATE with an empty value and ICE-CONTROLLING with an 8-byte tie-breaker; the second
    // parse below checks the fields they set.
    cases[3].shape.beforeIntegrity = [](Bytes& m) {
        Attr(m, 0x0025, Bytes{});
        Attr(m, 0x802A, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StunBindingRequest req;
        ASSERT_EQ(Parse(MakeRequest(c.shape), &req), StunResult::kOk);
        EXPECT_EQ(req.username, "evtj:h6vY");
        EXPECT_EQ(req.priority, 0x6e0001ffu);
    }
    StunBindingRequest req;
    ASSERT_EQ(Parse(MakeRequest(cases[3].shape), &req), StunResult::kOk);
    EXPECT_TRUE(req.useCandidate);
    EXPECT_TRUE(req.iceControlling);
    EXPECT_FALSE(req.iceControlled);
    EXPECT_EQ(req.tieBreaker, 0x0102030405060708ull);
}

TEST(StunMessageTest, RandomBytesAreRefusedCleanly) {
    // The fixed seed makes every run feed the same 20000 inputs, so a failure reproduces.
    std::mt19937 rng(1234);
    uint8_t buf[600];
    StunBindingRequest req;
    for (int i = 0; i < 20000; ++i) {
        // Sizes range from 0 to 599; sizes below 20 cannot hold a header.
        const size_t size = rng() % sizeof buf;
        for (size_t j = 0; j < size; ++j) buf[j] = static_cast<uint8_t>(rng());
        if (size >= 20 && (i & 1)) {
            // Half of them get a believable header so the attribute walk is exercised.
            buf[0] = 0;
            buf[1] = 1;
            // The header length field is the body size: for size 120 it becomes 100, written as
            // bytes 0x00 and 0x64. The body stays random and need not be a multiple of 4.
            buf[2] = static_cast<uint8_t>((size - 20) >> 8);
            buf[3] = static_cast<uint8_t>(size - 20);
            buf[4] = 0x21, buf[5] = 0x12, buf[6] = 0xA4, buf[7] = 0x42;
        }
        // Passing exactly `size` bytes lets a sanitizer build see any over-read.
        std::vector<uint8_t> exact(buf, buf + size);
        // Random bytes cannot carry a valid seal for kPassword, so nothing may come back as kOk;
        // which refusal comes back does not matter.
        EXPECT_NE(StunMessage::ParseBindingRequest(exact.data(), exact.size(), "evtj", kPassword, &req),
                  StunResult::kOk);
    }
}

TEST(StunMessageTest, ErrorResponses) {
    struct Case {
        int code;
        std::string reason;
        std::string key;
    };
    // With reasons of 13, 12, 0 and 18 bytes, the attribute values are 17, 16, 4 and 22 bytes
    // long, so padding of 3, 0 and 2 bytes is exercised.
    for (const Case& c : {Case{487, "Role Conflict", kPassword}, Case{401, "Unauthorized", ""},
                          Case{400, "", ""}, Case{420, "Unknown Attribute!", kPassword}}) {
        SCOPED_TRACE(c.code);
        uint8_t out[256];
        const size_t size = StunMessage::BuildBindingError(kTid, c.code, c.reason, c.key, out, sizeof out);
        ASSERT_GT(size, 0u);
        const Bytes m(out, out + size);
        EXPECT_EQ(Get16(&m[0]), 0x0111);
        EXPECT_EQ(0, std::memcmp(&m[8], kTid, 12));
        EXPECT_TRUE(SealVerifies(m, c.key));
        // The value is two zero bytes, then the class (hundreds digit), then the number (last two
        // digits), then the reason: 487 gives 0, 0, 4, 87 followed by "Role Conflict".
        Bytes expected{0, 0, static_cast<uint8_t>(c.code / 100), static_cast<uint8_t>(c.code % 100)};
        expected.insert(expected.end(), c.reason.begin(), c.reason.end());
        EXPECT_EQ(AttrValue(m, 0x0009), expected);
        EXPECT_EQ(StunMessage::BuildBindingError(kTid, c.code, c.reason, c.key, out, size - 1), 0u);
    }
    uint8_t out[512];
    // Each of these codes, unlike the 400 to 487 codes above, makes the builder write nothing.
    for (int code : {0, 299, 700, -487}) EXPECT_EQ(StunMessage::BuildBindingError(kTid, code, "x", "", out, sizeof out), 0u);
    // A 128-byte reason is refused even though the 512-byte buffer could hold it, so the builder
    // limits reason length on its own.
    EXPECT_EQ(StunMessage::BuildBindingError(kTid, 400, std::string(128, 'a'), "", out, sizeof out), 0u);
}

TEST(StunMessageTest, RandomIceStrings) {
    std::set<std::string> seen;
    // 150 strings in all: 50 each of 4, 8 and 24 characters.
    for (size_t length : {4u, 8u, 24u}) {
        for (int i = 0; i < 50; ++i) {
            const std::string s = StunMessage::RandomIceString(length);
            ASSERT_EQ(s.size(), length);
            for (char ch : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/') << s;
            seen.insert(s);
        }
    }
    // Requiring more than 140 distinct strings out of 150 still allows a few repeats among the
    // short 4-character ones.
    EXPECT_GT(seen.size(), 140u) << "ice strings repeat: not random";
    // Length 0 and length 257 both give an empty string.
    EXPECT_TRUE(StunMessage::RandomIceString(0).empty());
    EXPECT_TRUE(StunMessage::RandomIceString(257).empty());
}

TEST(StunMessageTest, PasswordsOfAnyLengthMatchOpenSslHmac) {
    // Keys longer than a SHA-1 block are hashed first; both sides of that edge must agree
    // with OpenSSL's own HMAC.
    for (size_t length : {1u, 22u, 63u, 64u, 65u, 200u}) {
        SCOPED_TRACE(length);
        const std::string key(length, 'k');
        RequestShape shape;
        shape.key = key;
        StunBindingRequest req;
        EXPECT_EQ(Parse(MakeRequest(shape), &req, "evtj", key), StunResult::kOk);
        // A key one character longer must fail, so the extra bytes of a long key are not ignored.
        EXPECT_EQ(Parse(MakeRequest(shape), &req, "evtj", key + "k"), StunResult::kBadIntegrity);

        // The same key also signs a success response, which SealVerifies checks without the
        // parser.
        const sockaddr_storage mapped = Address("10.1.2.3", 9);
        uint8_t out[StunMessage::kMaxSuccessSize];
        const size_t size =
            StunMessage::BuildBindingSuccess(kTid, reinterpret_cast<const sockaddr*>(&mapped), key, out, sizeof out);
        ASSERT_GT(size, 0u);
        EXPECT_TRUE(SealVerifies(Bytes(out, out + size), key));
    }
}

TEST(StunMessageTest, ConsentCheckCarriesWhatTheViewerChecks) {
    // Usernames of every padding, the longest we accept, and a too-small buffer.
    for (const std::string& username : {std::string("abcd:wxyz"), std::string("abcdefgh:w"), std::string("a:bc"),
                                        std::string(513, 'u')}) {
        SCOPED_TRACE(username.size());
        uint8_t out[1024];
        const size_t size = StunMessage::BuildBindingRequest(kTid, username, kPassword, 0x7effffff,
                                                             0x0102030405060708ull, out, sizeof out);
        ASSERT_GT(size, 0u);
        const Bytes m(out, out + size);
        EXPECT_EQ(Get16(&m[0]), 0x0001);
        EXPECT_EQ(0, std::memcmp(&m[8], kTid, 12));
        EXPECT_TRUE(SealVerifies(m, kPassword));
        EXPECT_EQ(AttrValue(m, 0x0006), Bytes(username.begin(), username.end()));
        // PRIORITY and the tie-breaker are big-endian: 0x7effffff appears as 7e ff ff ff, and the
        // tie-breaker appears byte for byte under type 0x8029.
        EXPECT_EQ(AttrValue(m, 0x0024), (Bytes{0x7e, 0xff, 0xff, 0xff}));
        EXPECT_EQ(AttrValue(m, 0x8029), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(FindAttr(m, 0x0025), 0u) << "we never nominate";
        EXPECT_EQ(FindAttr(m, 0x802A), 0u) << "an ICE-lite agent is never the controlling one";
        EXPECT_EQ(StunMessage::BuildBindingRequest(kTid, username, kPassword, 1, 1, out, size - 1), 0u);
    }
    uint8_t out[1024];
    // An empty username, one of 514 bytes (one past the 513 accepted above) and an empty password
    // each make the builder write nothing.
    EXPECT_EQ(StunMessage::BuildBindingRequest(kTid, "", kPassword, 1, 1, out, sizeof out), 0u);
    EXPECT_EQ(StunMessage::BuildBindingRequest(kTid, std::string(514, 'u'), kPassword, 1, 1, out, sizeof out), 0u);
    EXPECT_EQ(StunMessage::BuildBindingRequest(kTid, "a:b", "", 1, 1, out, sizeof out), 0u);
}

TEST(StunMessageTest, OnlyTheAuthenticatedAnswerToOurCheckPasses) {
    // Both published responses must be accepted as answers to kTid under kPassword.
    EXPECT_EQ(StunMessage::ParseBindingSuccess(kSampleIpv4Response.data(), kSampleIpv4Response.size(), kTid, kPassword),
              StunResult::kOk);
    EXPECT_EQ(StunMessage::ParseBindingSuccess(kSampleIpv6Response.data(), kSampleIpv6Response.size(), kTid, kPassword),
              StunResult::kOk);

    struct Case {
        const char* name;
        Bytes message;
        StunResult expected;
    };
    const uint8_t otherTid[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // Builds a response of the given type carrying the sample's 0x0020 value. MESSAGE-INTEGRITY is
    // added only for a non-empty key, then the hook runs, then FINGERPRINT is added if asked.
    auto response = [](uint16_t type, const uint8_t* tid, const std::string& key, bool fingerprint,
                       const std::function<void(Bytes&)>& afterIntegrity = nullptr) {
        Bytes m = Header(type, tid);
        Attr(m, 0x0020, Bytes{0, 1, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43});
        if (!key.empty()) AddIntegrity(m, key);
        if (afterIntegrity) afterIntegrity(m);
        if (fingerprint) AddFingerprint(m);
        return m;
    };
    Bytes badFingerprint = response(0x0101, kTid, kPassword, true);
    // Flipping a bit of the CRC leaves MESSAGE-INTEGRITY valid, so only the fingerprint check can
    // catch it.
    badFingerprint.back() ^= 1;
    Bytes truncated = response(0x0101, kTid, kPassword, true);
    // Dropping the last 4 bytes cuts off the fingerprint's value while the header length still
    // counts it.
    truncated.resize(truncated.size() - 4);
    // An answer passes only as a Binding success for kTid sealed with kPassword. A missing
    // fingerprint or an attribute after MESSAGE-INTEGRITY does not stop it, and an error response
    // is refused just like a request.
    const Case cases[] = {
        {"NoFingerprint", response(0x0101, kTid, kPassword, false), StunResult::kOk},
        {"UnknownAttributeAfterIntegrity",
         response(0x0101, kTid, kPassword, true, [](Bytes& m) { Attr(m, 0x0006, std::string("late")); }),
         StunResult::kOk},
        {"OtherTransaction", response(0x0101, otherTid, kPassword, true), StunResult::kNotOurTransaction},
        {"OtherKey", response(0x0101, kTid, "not the viewer's password", true), StunResult::kBadIntegrity},
        {"Unsigned", response(0x0101, kTid, "", true), StunResult::kNoIntegrity},
        {"BadFingerprint", badFingerprint, StunResult::kBadFingerprint},
        {"ErrorResponse", response(0x0111, kTid, kPassword, true), StunResult::kNotBindingRequest},
        {"Request", response(0x0001, kTid, kPassword, true), StunResult::kNotBindingRequest},
        {"Truncated", truncated, StunResult::kMalformed},
        {"NotStun", Bytes(40, 0x80), StunResult::kNotStun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copying into an exactly sized vector lets a sanitizer build catch any read past the
        // message.
        std::vector<uint8_t> exact(c.message.begin(), c.message.end());
        EXPECT_EQ(StunMessage::ParseBindingSuccess(exact.data(), exact.size(), kTid, kPassword), c.expected);
    }
}

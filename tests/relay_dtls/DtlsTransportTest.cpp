#include "DtlsFingerprint.h"
#include "DtlsTestLink.h"
#include "DtlsTransport.h"
#include "OpenSslDtlsPeer.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <random>

namespace {

struct Certificates {
    std::shared_ptr<DtlsCertificate> server = DtlsCertificate::Generate();
    std::shared_ptr<DtlsCertificate> client = DtlsCertificate::Generate();
};

DtlsTestLink MatchingLink(const Certificates& c)
{
    return DtlsTestLink(c.server, c.client, c.client->Fingerprint(), c.server->Fingerprint());
}

void StartBoth(DtlsTestLink& link)
{
    link.server->Start();
    link.client->Start();
}

void ExpectCrosswiseKeys(const DtlsTransport& server, const DtlsTransport& client)
{
    SrtpKeyMaterial s, c;
    ASSERT_TRUE(server.KeyMaterial(&s));
    ASSERT_TRUE(client.KeyMaterial(&c));
    EXPECT_TRUE(s.profile == 0x0001 || s.profile == 0x0002);
    EXPECT_EQ(s.profile, c.profile);
    EXPECT_EQ(0, std::memcmp(s.localKey, c.remoteKey, 16));
    EXPECT_EQ(0, std::memcmp(s.localSalt, c.remoteSalt, 14));
    EXPECT_EQ(0, std::memcmp(s.remoteKey, c.localKey, 16));
    EXPECT_EQ(0, std::memcmp(s.remoteSalt, c.localSalt, 14));
    // Each direction has its own key.
    EXPECT_NE(0, std::memcmp(s.localKey, s.remoteKey, 16));
    const uint8_t zero[16] = {};
    EXPECT_NE(0, std::memcmp(s.localKey, zero, 16));
}

TEST(DtlsTransport, HandshakeAgreesOnCrosswiseKeysInSmallDatagrams)
{
    Certificates c;
    DtlsTestLink link = MatchingLink(c);
    EXPECT_EQ(link.server->State(), DtlsState::kNew);
    SrtpKeyMaterial unused;
    EXPECT_FALSE(link.server->KeyMaterial(&unused));

    link.server->Start();
    EXPECT_EQ(link.datagramsSent, 0) << "a server speaks only when spoken to";
    EXPECT_EQ(link.server->NextTimeoutMs(), -1);
    link.client->Start();
    EXPECT_EQ(link.client->State(), DtlsState::kConnecting);
    EXPECT_EQ(link.toServer.size(), 1u);
    EXPECT_GE(link.client->NextTimeoutMs(), 0);

    link.Pump();
    ASSERT_EQ(link.server->State(), DtlsState::kConnected) << link.server->Error();
    ASSERT_EQ(link.client->State(), DtlsState::kConnected) << link.client->Error();
    ExpectCrosswiseKeys(*link.server, *link.client);
    EXPECT_LE(link.largestDatagram, DtlsTransport::kMaxDatagramSize);
    EXPECT_EQ(link.client->NextTimeoutMs(), -1);
    EXPECT_EQ(link.server->NextTimeoutMs(), -1);
}

TEST(DtlsTransport, AcceptsEveryFingerprintHashAndCase)
{
    Certificates c;
    for (const char* hash : { "sha-1", "SHA-224", "sha-384", "sha-512" }) {
        SCOPED_TRACE(hash);
        std::string forServer = DtlsFingerprint::Of(c.client->Certificate(), hash);
        std::string forClient = DtlsFingerprint::Of(c.server->Certificate(), hash);
        for (char& ch : forClient)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        DtlsTestLink link(c.server, c.client, forServer, forClient);
        StartBoth(link);
        link.Pump();
        EXPECT_EQ(link.server->State(), DtlsState::kConnected) << link.server->Error();
        EXPECT_EQ(link.client->State(), DtlsState::kConnected) << link.client->Error();
    }
}

// The fingerprint check is all that keeps a stranger from taking a viewer's place.
TEST(DtlsTransport, WrongFingerprintFailsWhicheverSideChecks)
{
    Certificates c;
    auto stranger = DtlsCertificate::Generate();
    const std::string strangerPrint = stranger->Fingerprint();
    struct Case {
        const char* name;
        std::string forServer;
        std::string forClient;
        DtlsRole detecting;
        const char* error;
        DtlsState other; // the refusal travels as a fatal alert, when there is a session
    } cases[] = {
        { "server is told another client", strangerPrint, c.server->Fingerprint(), DtlsRole::kServer, "fingerprint mismatch", DtlsState::kFailed },
        { "client is told another server", c.client->Fingerprint(), strangerPrint, DtlsRole::kClient, "fingerprint mismatch", DtlsState::kFailed },
        { "server's own print given as the client's", c.server->Fingerprint(), c.server->Fingerprint(), DtlsRole::kServer, "fingerprint mismatch", DtlsState::kFailed },
        { "malformed fingerprint", "sha-256 00:11", c.server->Fingerprint(), DtlsRole::kServer, "invalid remote fingerprint", DtlsState::kConnecting },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DtlsTestLink link(c.server, c.client, k.forServer, k.forClient);
        StartBoth(link);
        link.RunUntilSettled(std::chrono::milliseconds(1000));
        DtlsTransport& detector = k.detecting == DtlsRole::kServer ? *link.server : *link.client;
        DtlsTransport& other = k.detecting == DtlsRole::kServer ? *link.client : *link.server;
        EXPECT_EQ(detector.State(), DtlsState::kFailed);
        EXPECT_NE(detector.Error().find(k.error), std::string::npos) << detector.Error();
        SrtpKeyMaterial keys;
        EXPECT_FALSE(detector.KeyMaterial(&keys));
        EXPECT_EQ(other.State(), k.other) << other.Error();
        EXPECT_FALSE(other.KeyMaterial(&keys));
    }
}

// Drives a bare OpenSSL client against our server until the handshake settles.
bool HandshakeWithOpenSsl(OpenSslDtlsPeer& peer, DtlsTransport& server, std::vector<std::vector<uint8_t>>& toPeer)
{
    bool peerDone = false;
    for (int round = 0; round < 10 && server.State() == DtlsState::kConnecting; ++round) {
        peerDone = SSL_do_handshake(peer.ssl()) == 1;
        const auto output = peer.TakeOutput();
        if (!output.empty())
            server.Receive(output.data(), output.size());
        for (const auto& d : toPeer)
            peer.Deliver(d);
        toPeer.clear();
    }
    peerDone = peerDone || SSL_do_handshake(peer.ssl()) == 1;
    ERR_clear_error();
    return peerDone;
}

TEST(DtlsTransport, ServerFailsWhenClientPresentsNoCertificate)
{
    Certificates c;
    std::vector<std::vector<uint8_t>> toPeer;
    DtlsTransport server(c.server, DtlsRole::kServer, c.client->Fingerprint(),
        [&](const uint8_t* d, size_t n) { toPeer.emplace_back(d, d + n); });
    server.Start();
    OpenSslDtlsPeer peer(nullptr);
    HandshakeWithOpenSsl(peer, server, toPeer);
    EXPECT_EQ(server.State(), DtlsState::kFailed);
    EXPECT_NE(server.Error().find("certificate"), std::string::npos) << server.Error();
}

// Once keyed, the connection carries nothing but alerts: data is dropped and a request
// to renegotiate (which would change keys under running SRTP) is refused.
TEST(DtlsTransport, IgnoresApplicationDataAndRenegotiationOnceConnected)
{
    Certificates c;
    std::vector<std::vector<uint8_t>> toPeer;
    DtlsTransport server(c.server, DtlsRole::kServer, c.client->Fingerprint(),
        [&](const uint8_t* d, size_t n) { toPeer.emplace_back(d, d + n); });
    server.Start();
    OpenSslDtlsPeer peer(c.client.get());
    ASSERT_TRUE(HandshakeWithOpenSsl(peer, server, toPeer));
    ASSERT_EQ(server.State(), DtlsState::kConnected) << server.Error();
    SrtpKeyMaterial before;
    ASSERT_TRUE(server.KeyMaterial(&before));
    toPeer.clear();

    const std::vector<uint8_t> payload(3000, 0x5a);
    ASSERT_EQ(SSL_write(peer.ssl(), payload.data(), static_cast<int>(payload.size())), 3000);
    auto data = peer.TakeOutput();
    server.Receive(data.data(), data.size());
    EXPECT_EQ(server.State(), DtlsState::kConnected);
    EXPECT_TRUE(toPeer.empty());

    ASSERT_EQ(SSL_renegotiate(peer.ssl()), 1);
    SSL_do_handshake(peer.ssl());
    auto hello = peer.TakeOutput();
    ASSERT_FALSE(hello.empty());
    ASSERT_EQ(hello[0], 22) << "expected a handshake record";
    server.Receive(hello.data(), hello.size());
    EXPECT_EQ(server.State(), DtlsState::kConnected) << server.Error();
    // The only answer is a (warning) alert, never a new handshake flight.
    for (const auto& d : toPeer) {
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d[0], 21);
    }
    SrtpKeyMaterial after;
    ASSERT_TRUE(server.KeyMaterial(&after));
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));

    // Refused, OpenSSL's client gives up with a fatal alert, which ends the transport.
    for (const auto& d : toPeer)
        peer.Deliver(d);
    toPeer.clear();
    EXPECT_NE(SSL_do_handshake(peer.ssl()), 1);
    auto alert = peer.TakeOutput();
    ASSERT_FALSE(alert.empty());
    EXPECT_EQ(alert[0], 21);
    server.Receive(alert.data(), alert.size());
    EXPECT_EQ(server.State(), DtlsState::kFailed);
    EXPECT_FALSE(server.Error().empty());
    EXPECT_FALSE(server.KeyMaterial(&after));
    ERR_clear_error();
}

TEST(DtlsTransport, GarbageNeverCrashesAndLeavesAnHonestState)
{
    Certificates c;
    std::mt19937 random(12345);
    std::vector<std::vector<uint8_t>> junk;
    for (size_t size : { 1, 13, 14, 25, 100, 1500, 16 * 1024, 16 * 1024 + 1, 70000 }) {
        std::vector<uint8_t> d(size);
        for (auto& b : d)
            b = static_cast<uint8_t>(random());
        // Mostly plausible record headers: handshake, alert and application data types,
        // DTLS 1.2 and 1.0 versions, and length fields that lie.
        d[0] = static_cast<uint8_t>(20 + size % 4);
        if (size > 2) {
            d[1] = 0xfe;
            d[2] = size % 2 ? 0xfd : 0xff;
        }
        junk.push_back(d);
    }

    DtlsTestLink link = MatchingLink(c);
    for (const auto& d : junk)
        link.server->Receive(d.data(), d.size()); // before Start: dropped
    link.server->Receive(nullptr, 10);
    StartBoth(link);
    for (const auto& d : junk) {
        link.server->Receive(d.data(), d.size());
        link.client->Receive(d.data(), d.size());
    }
    for (DtlsTransport* t : { link.server.get(), link.client.get() })
        EXPECT_TRUE(t->State() == DtlsState::kConnecting || t->State() == DtlsState::kFailed);

    // Noise ahead of the real flights, and again once connected, is shrugged off.
    DtlsTestLink clean = MatchingLink(c);
    StartBoth(clean);
    clean.toServer.push_front(std::vector<uint8_t>(junk[4]));
    clean.Pump();
    ASSERT_EQ(clean.server->State(), DtlsState::kConnected) << clean.server->Error();
    ASSERT_EQ(clean.client->State(), DtlsState::kConnected) << clean.client->Error();
    for (const auto& d : junk) {
        clean.server->Receive(d.data(), d.size());
        EXPECT_TRUE(clean.server->State() == DtlsState::kConnected || clean.server->State() == DtlsState::kFailed);
    }
}

TEST(DtlsTransport, LostFlightsAreRecoveredByTheTimer)
{
    Certificates c;
    // Lose the first datagram of each of: the client's first flight, the server's reply,
    // the client's final flight and the server's final flight.
    for (int lose = 0; lose < 4; ++lose) {
        SCOPED_TRACE(lose);
        DtlsTestLink link = MatchingLink(c);
        int seen = 0;
        bool lost = false;
        DtlsRole lastFrom = DtlsRole::kServer;
        int flight = -1;
        link.filter = [&](DtlsRole from, const DtlsTestLink::Datagram&) {
            if (seen++ == 0 || from != lastFrom)
                ++flight;
            lastFrom = from;
            if (!lost && flight == lose) {
                lost = true;
                return false;
            }
            return true;
        };
        StartBoth(link);
        link.RunUntilSettled();
        EXPECT_TRUE(lost);
        ASSERT_EQ(link.server->State(), DtlsState::kConnected) << link.server->Error();
        ASSERT_EQ(link.client->State(), DtlsState::kConnected) << link.client->Error();
        ExpectCrosswiseKeys(*link.server, *link.client);
    }
}

TEST(DtlsTransport, CloseNotifyClosesThePeerAndForgetsKeys)
{
    Certificates c;
    DtlsTestLink link = MatchingLink(c);
    StartBoth(link);
    link.Pump();
    ASSERT_EQ(link.server->State(), DtlsState::kConnected);
    link.client->Close();
    EXPECT_EQ(link.client->State(), DtlsState::kClosed);
    EXPECT_EQ(link.toServer.size(), 1u);
    link.Pump();
    EXPECT_EQ(link.server->State(), DtlsState::kClosed);
    SrtpKeyMaterial keys;
    EXPECT_FALSE(link.server->KeyMaterial(&keys));
    EXPECT_FALSE(link.client->KeyMaterial(&keys));
    // Closed is final: nothing more goes out.
    const int sent = link.datagramsSent;
    link.server->Close();
    link.client->OnTimer();
    EXPECT_EQ(link.datagramsSent, sent);
}

TEST(DtlsTransport, DestroyedMidHandshakeLeavesThePeerUnharmed)
{
    Certificates c;
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        DtlsTestLink link = MatchingLink(c);
        StartBoth(link);
        for (int i = 0; i < step; ++i) {
            auto batch = std::move(link.toServer);
            link.toServer.clear();
            for (auto& d : batch)
                link.server->Receive(d.data(), d.size());
            auto back = std::move(link.toClient);
            link.toClient.clear();
            for (auto& d : back)
                link.client->Receive(d.data(), d.size());
        }
        DtlsRole gone = step % 2 ? DtlsRole::kClient : DtlsRole::kServer;
        (gone == DtlsRole::kServer ? link.server : link.client).reset();
        link.Pump();
        DtlsTransport* left = link.server ? link.server.get() : link.client.get();
        // It may even have finished, if the lost peer's last flight was already out.
        EXPECT_NE(left->State(), DtlsState::kFailed) << left->Error();
        if (left->NextTimeoutMs() >= 0) {
            EXPECT_TRUE(qjtest::WaitUntil([&] { return left->NextTimeoutMs() == 0; }, 10000)) << "its timer never fell due";
            left->OnTimer();
        }
        link.toServer.clear();
        link.toClient.clear();
    }
}

} // namespace

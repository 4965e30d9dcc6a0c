// The host's WebSocket server against real Qt WebSocket clients on loopback: port
// choice, whole messages from fragments, oversize messages, close codes and URL
// arguments as a viewer sends them; TLS with the share's key beside plain on one port;
// and log lines written from several threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QSslError>
#include <QSslSocket>
#include <QUrl>
#include <QWebSocket>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libwebsockets.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ListeningAddresses.h"
#include "LwsLog.h"
#include "MeetingProtocol.h"
#include "RawViewer.h"
#include "ShareIdentity.h"
#include "WebSocketServer.h"
#include "WaitUntil.h"

namespace {

struct Events : WebSocketServerCallback {
    std::vector<std::pair<lws*, std::string>> connected;
    std::vector<std::pair<lws*, std::string>> messages;
    std::vector<lws*> closed;
    void OnConnected(lws* c, std::string path) override { connected.emplace_back(c, std::move(path)); }
    void OnMessage(lws* c, std::string m) override { messages.emplace_back(c, std::move(m)); }
    void OnClosed(lws* c) override { closed.push_back(c); }
};

// A listening socket on 127.0.0.1 that holds a port; -1 when the port is in use.
int HoldPort(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class WebSocketServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "meeting_websocket_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        server_ = std::make_unique<WebSocketServer>(&events_);
        ASSERT_EQ(server_->BindAddress(), "127.0.0.1") << "tests must stay on loopback";
        // Above the host range, so that sessions of other tests never meet this one.
        port_ = server_->CreateOnFirstFreePort(19501, 19600);
        ASSERT_NE(port_, 0);
    }

    void TearDown() override {
        clients_.clear();
        server_.reset();
    }

    // Runs the server's service step and Qt's events until done() or the time is up.
    bool Pump(const std::function<bool()>& done, int ms = 10000) {
        bool serving = true;
        return qjtest::WaitUntil(
                   [&] {
                       if (done()) return true;
                       serving = server_->Service(0);
                       QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                       return !serving;
                   },
                   ms, 1) &&
               serving;
    }

    QWebSocket* Connect(const QString& query = "name=VG9t") {
        clients_.push_back(std::make_unique<QWebSocket>());
        QWebSocket* client = clients_.back().get();
        size_t before = events_.connected.size();
        client->open(QUrl(QString("ws://127.0.0.1:%1/tavro.cn?%2").arg(port_).arg(query)));
        EXPECT_TRUE(Pump([&] { return events_.connected.size() > before && client->state() == QAbstractSocket::ConnectedState; }));
        return client;
    }

    lws* LastConnection() { return events_.connected.back().first; }

    Events events_;
    std::unique_ptr<WebSocketServer> server_;
    uint16_t port_ = 0;
    std::vector<std::unique_ptr<QWebSocket>> clients_;
};

TEST_F(WebSocketServerTest, TakesTheFirstFreePortAndRefusesATakenOne) {
    // Hold the first two ports of the host range ourselves. Sessions of other tests may
    // hold some of them for a moment, so the pair starts at the first two we can hold.
    uint16_t first = 0;
    int held[2] = {-1, -1};
    for (uint16_t p = MeetingProtocol::kFirstPort; p + 2 <= MeetingProtocol::kLastPort && first == 0; ++p) {
        held[0] = HoldPort(p);
        held[1] = held[0] >= 0 ? HoldPort(uint16_t(p + 1)) : -1;
        if (held[0] >= 0 && held[1] >= 0) {
            first = p;
        } else if (held[0] >= 0) {
            close(held[0]);
        }
    }
    ASSERT_NE(first, 0) << "no two free ports in a row in the host range";
    Events other;
    WebSocketServer second(&other);
    EXPECT_FALSE(second.Create(first));
    EXPECT_FALSE(second.Create(uint16_t(first + 1)));
    EXPECT_FALSE(second.HasContext());
    EXPECT_FALSE(second.Service(0));
    uint16_t chosen = second.CreateOnFirstFreePort(first, MeetingProtocol::kLastPort);
    EXPECT_GE(chosen, first + 2);
    EXPECT_LE(chosen, MeetingProtocol::kLastPort);
    EXPECT_TRUE(second.HasContext());
    EXPECT_TRUE(second.Service(0));
    close(held[0]);
    close(held[1]);

    WebSocketServer third(&other);
    EXPECT_FALSE(third.Create(port_)) << "a port held by a live server must be refused";
}

TEST_F(WebSocketServerTest, ListensOnLoopbackOnly) {
    EXPECT_EQ(qjtest::ListeningAddresses(port_), std::set<std::string>{"0100007F"});
}

TEST_F(WebSocketServerTest, WholeMessagesArriveOnceWhateverTheFragmentation) {
    QWebSocket* client = Connect();
    EXPECT_EQ(events_.connected.back().second, "/tavro.cn");
    lws* connection = LastConnection();

    struct Case {
        int frameSize;
        int length;
        bool binary;
    };
    const Case cases[] = {{0, 1, false}, {1000, 5000, false}, {100, 12288, false}, {4096, 9000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        if (c.frameSize) client->setOutgoingFrameSize(quint64(c.frameSize));
        QByteArray payload(c.length, 'm');
        payload[0] = '{';
        payload[c.length - 1] = '}';
        size_t before = events_.messages.size();
        if (c.binary) client->sendBinaryMessage(payload);
        else client->sendTextMessage(QString::fromLatin1(payload));
        ASSERT_TRUE(Pump([&] { return events_.messages.size() > before; }));
        ASSERT_EQ(events_.messages.size(), before + 1);
        EXPECT_EQ(events_.messages.back().first, connection);
        EXPECT_EQ(events_.messages.back().second, payload.toStdString());
    }

    QString received;
    QObject::connect(client, &QWebSocket::textMessageReceived, [&](const QString& m) { received = m; });
    std::string reply = "{\"data\":\"\",\"error\":\"\",\"error_code\":0,\"type\":1}\n";
    ASSERT_TRUE(server_->Send(connection, reply));
    ASSERT_TRUE(Pump([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received.toStdString(), reply);
    EXPECT_FALSE(server_->Send(nullptr, reply));
}

TEST_F(WebSocketServerTest, OversizeMessageClosesOnlyItsSender) {
    QWebSocket* big = Connect();
    lws* bigConnection = LastConnection();
    QWebSocket* calm = Connect();
    lws* calmConnection = LastConnection();

    big->sendTextMessage(QString(20 * 1024, 'x'));
    ASSERT_TRUE(Pump([&] { return big->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(int(big->closeCode()), MeetingProtocol::kCloseTooBig);
    ASSERT_TRUE(Pump([&] { return !events_.closed.empty(); }));
    EXPECT_EQ(events_.closed, std::vector<lws*>{bigConnection});
    for (const auto& m : events_.messages) EXPECT_NE(m.first, bigConnection);

    calm->sendTextMessage("still here");
    ASSERT_TRUE(Pump([&] { return !events_.messages.empty(); }));
    EXPECT_EQ(events_.messages.back(), std::make_pair(calmConnection, std::string("still here")));
    EXPECT_EQ(calm->state(), QAbstractSocket::ConnectedState);
}

TEST_F(WebSocketServerTest, WhatWasSentBeforeACloseArrivesBeforeIt) {
    QWebSocket* client = Connect();
    lws* connection = LastConnection();
    std::vector<QString> received;
    QObject::connect(client, &QWebSocket::textMessageReceived, [&](const QString& text) { received.push_back(text); });
    EXPECT_TRUE(server_->Send(connection, "first"));
    EXPECT_TRUE(server_->Send(connection, "last words"));
    server_->Close(connection, MeetingProtocol::kCloseRemoved);
    EXPECT_FALSE(server_->Send(connection, "after the close")) << "a closing connection took a message";
    ASSERT_TRUE(Pump([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(received, (std::vector<QString>{"first", "last words"}));
    EXPECT_EQ(int(client->closeCode()), MeetingProtocol::kCloseRemoved);
}

// A keep-alive ping that falls due while a close waits to go out (the host's loop is a
// moment late) must leave the close's code alone: a removed member read a broken code,
// and was told the share had ended instead.
TEST_F(WebSocketServerTest, AKeepAlivePingDueDuringACloseLeavesItsCode) {
    constexpr int kPingAfter = 3;
    server_ = std::make_unique<WebSocketServer>(&events_);
    server_->SetKeepAlive(kPingAfter, 3 * kPingAfter);
    port_ = server_->CreateOnFirstFreePort(19501, 19600);
    ASSERT_NE(port_, 0);
    // The host's loop not running for a while: the ping falls due on the server's own
    // clock meanwhile, so this is the case's input, not a wait for it.
    const auto pause = [](double seconds) { usleep(useconds_t(seconds * 1e6)); };
    QWebSocket* client = Connect();
    lws* connection = LastConnection();
    // A silent member, removed two thirds into the time before its ping; the loop then
    // comes back only after the ping fell due (a pause only lengthens that).
    pause(kPingAfter * 2.0 / 3);
    server_->Close(connection, MeetingProtocol::kCloseRemoved);
    pause(kPingAfter / 2.0);
    ASSERT_TRUE(Pump([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(int(client->closeCode()), MeetingProtocol::kCloseRemoved) << client->closeReason().toStdString();
    EXPECT_EQ(client->closeReason().toStdString(), "bye");
}

class CloseCodeTest : public WebSocketServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(CloseCodeTest, ClientSeesTheCodeAndBye) {
    QWebSocket* client = Connect();
    lws* connection = LastConnection();
    server_->Close(connection, GetParam());
    ASSERT_TRUE(Pump([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(int(client->closeCode()), GetParam());
    EXPECT_EQ(client->closeReason().toStdString(), "bye");
    ASSERT_TRUE(Pump([&] { return !events_.closed.empty(); }));
    EXPECT_EQ(events_.closed, std::vector<lws*>{connection});
}

INSTANTIATE_TEST_SUITE_P(Codes, CloseCodeTest,
                         ::testing::Values(MeetingProtocol::kCloseNameMissing, MeetingProtocol::kCloseRemoved,
                                           MeetingProtocol::kCloseLocked, MeetingProtocol::kCloseFull));

struct ArgumentCase {
    const char* name;
    const char* query;
    const char* wanted;
    const char* value;
};

#define PAD_100 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
#define PAD_1100 PAD_100 PAD_100 PAD_100 PAD_100 PAD_100 PAD_100 PAD_100 PAD_100 PAD_100 PAD_100 PAD_100

class UrlArgumentTest : public WebSocketServerTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(UrlArgumentTest, ReadsArgumentsAsTheViewerWroteThem) {
    const ArgumentCase& c = GetParam();
    Connect(c.query);
    lws* connection = LastConnection();
    EXPECT_EQ(server_->GetQueryValue(connection, c.wanted), c.value);
    std::string expectedArg = c.value[0] ? std::string("=") + c.value : std::string();
    EXPECT_EQ(server_->GetUrlArg(connection, c.wanted), expectedArg);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, UrlArgumentTest,
    ::testing::Values(ArgumentCase{"base64_with_plus_slash_padding", "name=a+b/c9==", "name", "a+b/c9=="},
                      ArgumentCase{"longer_name_first", "namex=zz&name=VG9t", "name", "VG9t"},
                      ArgumentCase{"only_longer_name", "namex=zz", "name", ""},
                      ArgumentCase{"mobile_true", "name=VG9t&mobile=true", "mobile", "true"},
                      ArgumentCase{"mobile_absent", "name=VG9t", "mobile", ""},
                      ArgumentCase{"empty_name", "name=", "name", ""},
                      ArgumentCase{"non_ascii_base64", "name=5byg5LiJ", "name", "5byg5LiJ"},
                      ArgumentCase{"after_an_argument_too_long_to_read", "pad=" PAD_1100 "&name=VG9t", "name", ""},
                      ArgumentCase{"before_an_argument_too_long_to_read", "name=VG9t&pad=" PAD_1100, "name", "VG9t"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebSocketServerTest, ClosingClientIsReportedOnceAndItsHandleIsDeadAfterwards) {
    QWebSocket* client = Connect();
    lws* connection = LastConnection();
    // Let in first, so that nothing new takes the closed one's place in memory.
    QWebSocket* other = Connect();
    client->close();
    ASSERT_TRUE(Pump([&] { return !events_.closed.empty(); }));
    EXPECT_EQ(events_.closed, std::vector<lws*>{connection});
    // A message of the other viewer's, sent after, reported: the server's loop went past
    // the close.
    other->sendTextMessage(QStringLiteral("after"));
    ASSERT_TRUE(Pump([&] { return !events_.messages.empty() && events_.messages.back().second == "after"; }));
    EXPECT_EQ(events_.closed.size(), 1u);
    // A late answer or removal for a viewer that has gone must not touch freed memory.
    EXPECT_FALSE(server_->Send(connection, "late"));
    server_->Close(connection, MeetingProtocol::kCloseRemoved);
    EXPECT_EQ(server_->GetUrlArg(connection, "name"), "");
    EXPECT_TRUE(server_->Service(0));
}

// The host thread, the push stream's callback thread and the recorder's encoders log at
// the same time while the library itself logs on the thread that makes a server: every
// line comes out whole and once.
TEST(LwsLog, LinesFromManyThreadsStayWhole) {
    constexpr int kThreads = 4, kLines = 300;
    char path[] = "/tmp/qj-lwslog-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    fflush(stderr);
    const int savedStderr = dup(STDERR_FILENO);
    ASSERT_GE(savedStderr, 0);
    ASSERT_GE(dup2(file, STDERR_FILENO), 0);
    {
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([t] {
                for (int n = 0; n < kLines; ++n) {
                    LwsLog(LLL_USER, "writer %d line %d %s\n", t, n, std::string(60 + (t * 7 + n) % 40, 'a' + t).c_str());
                }
            });
        }
        Events events;
        for (int i = 0; i < 20; ++i) {
            WebSocketServer server(&events);
            server.CreateOnFirstFreePort(9501, 9600);
        }
        for (auto& w : writers) w.join();
    }
    fflush(stderr);
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    close(file);

    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kLines, 0));
    std::ifstream in(path);
    int bad = 0;
    std::string example;
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("writer ");
        if (at == std::string::npos) continue;
        int t = -1, n = -1;
        char tail[256] = {};
        if (std::sscanf(line.c_str() + at, "writer %d line %d %255s", &t, &n, tail) != 3 || t < 0 || t >= kThreads ||
            n < 0 || n >= kLines || std::string(tail) != std::string(60 + (t * 7 + n) % 40, 'a' + t) ||
            line.find("writer ", at + 1) != std::string::npos) {
            if (bad++ == 0) example = line;
            continue;
        }
        ++seen[t][n];
    }
    unlink(path);
    EXPECT_EQ(bad, 0) << "for example: " << example;
    int missing = 0, twice = 0;
    for (const auto& lines : seen) {
        for (int count : lines) {
            missing += count == 0;
            twice += count > 1;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(twice, 0);
}

}  // namespace

// ---- keep-alive and the end of a share ----

// A member's own messages prove it alive as the answer to a ping does: one that keeps
// talking stays past the hang-up time without answering a single ping (an outage that
// ends leaves a viewer's pongs stuck behind its requests), one that falls silent goes.
// One the host knows is there by other means (the relay hears its media again) gets
// one more hang-up time from then, not more: a socket that answers nothing goes in the
// end however often its media is heard, and only a word of its own earns the next.
TEST_F(WebSocketServerTest, AMemberThatKeepsTalkingStaysAndOneHeardElsewhereOnlyOncePerSilence) {
    constexpr int kPingAfter = 1;
    constexpr int kHangUpAfter = 4;
    server_ = std::make_unique<WebSocketServer>(&events_);
    server_->SetKeepAlive(kPingAfter, kHangUpAfter);
    port_ = server_->CreateOnFirstFreePort(19501, 19600);
    ASSERT_NE(port_, 0);
    qjtest::RawViewer talking, silent, heardOnly, heardAndSpeaksOnce;
    std::vector<lws*> connections;
    for (qjtest::RawViewer* viewer : {&talking, &silent, &heardOnly, &heardAndSpeaksOnce}) {
        ASSERT_TRUE(viewer->Connect(port_));
        ASSERT_TRUE(viewer->Send(qjtest::RawViewer::Upgrade(port_, "VG9t")));
        ASSERT_TRUE(Pump([&] { return events_.connected.size() == connections.size() + 1; }));
        connections.push_back(LastConnection());
    }
    const auto closed = [&](lws* connection) {
        return std::find(events_.closed.begin(), events_.closed.end(), connection) != events_.closed.end();
    };
    // None reads anything: the pings stay unanswered. The media of the last two is heard
    // every 300 ms from 2 s on; the last says one word at 5 s, and is heard on.
    QElapsedTimer since;
    since.start();
    bool spoke = false;
    const auto drive = [&](const std::function<bool()>& done, int timeoutMs) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < timeoutMs) {
            if (!talking.SendNow(qjtest::RawViewer::TextFrame("{}"))) return false;
            if (!spoke && since.elapsed() >= 5000)
                spoke = heardAndSpeaksOnce.SendNow(qjtest::RawViewer::TextFrame("{}"));
            if (since.elapsed() >= 2000) {
                server_->ConfirmAlive(connections[2]);
                server_->ConfirmAlive(connections[3]);
            }
            Pump([] { return false; }, 300);
        }
        return done();
    };
    ASSERT_TRUE(drive([&] { return closed(connections[1]); }, (kHangUpAfter + 3) * 1000)) << "a silent member kept its place";
    EXPECT_FALSE(closed(connections[2])) << "a member heard elsewhere was hung up with the silent one";
    EXPECT_FALSE(closed(connections[3]));
    // Heard at 2 s, its hang-up restarted once: gone by 2 s + its hang-up time.
    EXPECT_TRUE(drive([&] { return closed(connections[2]); }, (kHangUpAfter + 3) * 1000))
        << "a member whose socket answers nothing was kept by its media";
    const qint64 heardOnlyGoneMs = since.elapsed();
    EXPECT_GE(heardOnlyGoneMs, (2 + kHangUpAfter) * 1000 - 500) << "its media did not restart its hang-up";
    // The other said a word of its own at 5 s: heard again after it, it got a new hang-up
    // time from then, and outlasts the first by more than a second.
    ASSERT_TRUE(spoke);
    EXPECT_FALSE(drive([&] { return closed(connections[3]); }, 1500))
        << "a member heard again after a word of its own was hung up";
    EXPECT_TRUE(drive([&] { return closed(connections[3]); }, (kHangUpAfter + 3) * 1000))
        << "a member whose socket said one word was kept by its media";
    EXPECT_FALSE(closed(connections[0])) << "a member that talks was hung up";
    // Handles that are not open are left alone.
    EXPECT_FALSE(server_->ConfirmAlive(connections[1]));
    EXPECT_FALSE(server_->ConfirmAlive(nullptr));
}

// How long a peer has proven nothing: from its handshake, then from its last message.
TEST_F(WebSocketServerTest, SilenceCountsFromThePeersLastMessage) {
    qjtest::RawViewer deaf;
    ASSERT_TRUE(deaf.Connect(port_));
    ASSERT_TRUE(deaf.Send(qjtest::RawViewer::Upgrade(port_, "VG9t")));
    ASSERT_TRUE(Pump([&] { return events_.connected.size() == 1; }));
    lws* silent = LastConnection();
    EXPECT_LT(server_->SilentForMs(silent), 1000);
    Pump([] { return false; }, 2500);
    EXPECT_GE(server_->SilentForMs(silent), 2000);
    ASSERT_TRUE(deaf.SendNow(qjtest::RawViewer::TextFrame("{}")));
    ASSERT_TRUE(Pump([&] { return !events_.messages.empty(); }));
    EXPECT_LT(server_->SilentForMs(silent), 500);
    EXPECT_EQ(server_->SilentForMs(nullptr), -1);
}

// The end of a share: every member gets its code, and the port takes nobody after it.
TEST_F(WebSocketServerTest, EndingClosesEveryMemberWithTheEndsCodeAndTakesNoMore) {
    QWebSocket* first = Connect();
    QWebSocket* second = Connect();
    server_->CloseAll(MeetingProtocol::kCloseEnded, 300);
    ASSERT_TRUE(Pump([&] {
        return first->state() == QAbstractSocket::UnconnectedState &&
               second->state() == QAbstractSocket::UnconnectedState;
    }));
    for (QWebSocket* client : {first, second}) {
        EXPECT_EQ(int(client->closeCode()), MeetingProtocol::kCloseEnded);
        EXPECT_EQ(client->closeReason().toStdString(), "bye");
    }
    qjtest::RawViewer late;
    EXPECT_FALSE(late.Connect(port_)) << "a connection was taken after the end";
}

// With a share identity the port speaks TLS whose certificate carries the share's key,
// and plain to whoever opens without a TLS handshake (the browser's join page, older
// viewers): both reach the owner the same way, and the server tells them apart.
TEST_F(WebSocketServerTest, TheSharesKeyIsProvenOverTlsAndPlainStillWorksOnTheSamePort) {
    server_.reset();
    const ShareIdentity share = ShareIdentity::Create();
    ASSERT_TRUE(share.Valid());
    server_ = std::make_unique<WebSocketServer>(&events_);
    server_->SetTlsIdentity(&share);
    port_ = server_->CreateOnFirstFreePort(19501, 19600);
    ASSERT_NE(port_, 0);
    for (const bool secure : {true, false}) {
        SCOPED_TRACE(secure ? "TLS" : "plain");
        clients_.push_back(std::make_unique<QWebSocket>());
        QWebSocket* client = clients_.back().get();
        std::string proven;
        QObject::connect(client, QOverload<const QList<QSslError>&>::of(&QWebSocket::sslErrors), client, [&] {
            // Signed by nobody: the viewer checks the key, as this does.
            const QSslSocket* tls = client->findChild<QSslSocket*>();
            proven = tls ? ShareIdentity::KeyOfCertificate(tls->peerCertificate().toDer().toStdString()) : "";
            client->ignoreSslErrors();
        });
        const size_t before = events_.connected.size();
        client->open(QUrl(QString("%1://127.0.0.1:%2/tavro.cn?name=VG9t").arg(secure ? "wss" : "ws").arg(port_)));
        ASSERT_TRUE(Pump([&] {
            return events_.connected.size() > before && client->state() == QAbstractSocket::ConnectedState;
        }));
        EXPECT_EQ(proven, secure ? share.PublicKey() : std::string());
        EXPECT_EQ(server_->IsEncrypted(LastConnection()), secure);
        const size_t heard = events_.messages.size();
        client->sendTextMessage("hello");
        ASSERT_TRUE(Pump([&] { return events_.messages.size() > heard; }));
        EXPECT_EQ(events_.messages.back().second, "hello");
        ASSERT_TRUE(server_->Send(LastConnection(), "back"));
        QString got;
        QObject::connect(client, &QWebSocket::textMessageReceived, client, [&](const QString& text) { got = text; });
        ASSERT_TRUE(Pump([&] { return !got.isEmpty(); }));
        EXPECT_EQ(got, "back");
    }
}

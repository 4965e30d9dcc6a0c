// The command and media servers against a scripted phone over real loopback sockets:
// exact replies, the key gate, pieces, broken lengths, one phone at a time, the address
// of the member who asked, and threads that sleep while the phone is silent.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CallbackRecorder.h"
#include "SanitizerRuntime.h"
#include "ScriptedPhone.h"
#include "ThreadCpu.h"
#include "WaitUntil.h"
#include "commandserver.h"
#include "corelink.h"
#include "mediaframereader.h"

using mirrortest::Be32;
using mirrortest::CallbackRecorder;
using mirrortest::MediaFrame;
using mirrortest::PhoneSocket;
using mirrortest::ScriptedPhone;

namespace {

const std::string kHeartbeat = R"({"version":"1.0","type":-1})";
const std::string kHeartbeatReply = std::string("\0\0\0\x1c", 4) + "{\"type\":-1,\"version\":\"1.0\"}\n";
const std::string kNal = std::string("\x00\x00\x00\x01\x65\x88\x84\x00\x33", 9);

// CPU a silent server's threads may use in a second: a thread that spins uses all of it.
const int64_t kIdleCpuNs = 20 * 1000 * 1000;

// The first free port from 20000 on, as the mirror window picks it.
uint16_t ListenFromBase(mirror::Server& server) {
    for (int port = 20000; port < 21000; ++port) {
        if (server.Listen(uint16_t(port))) return uint16_t(port);
    }
    return 0;
}

int64_t CpuOverOneSecond(const char* threadName) {
    const int64_t before = mirrortest::ThreadCpuNs(threadName);
    // A measurement over a second of wall time: the time is what is measured.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int64_t after = mirrortest::ThreadCpuNs(threadName);
    return before < 0 || after < 0 ? -1 : after - before;
}

bool RefusesConnections(uint16_t port) {
    PhoneSocket probe;
    return !probe.Connect(port);
}

class MirrorServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static char name[] = "mirror_server_test";
        static char* argv[] = {name, nullptr};
        bg::InitBridge(1, argv);
    }

    void StartServer(const std::string& allowedPeer = "") {
        server_ = std::make_unique<mirror::CommandServer>(&recorder_);
        server_->SetAllowedPeer(allowedPeer);
        port_ = ListenFromBase(*server_);
        ASSERT_NE(port_, 0);
    }

    // Connect request, media connection and key: the phone is ready to stream (its
    // media port and key in phone.session).
    void ConnectPhone(ScriptedPhone& phone, const std::string& serial = "SN1") {
        ASSERT_TRUE(phone.ConnectCommand(port_));
        ASSERT_TRUE(phone.RequestConnect(serial, "Phone"));
        ASSERT_TRUE(phone.ConnectMedia(phone.session.port));
        ASSERT_TRUE(phone.SendKey(phone.session.key));
    }

    // Sends one media frame and waits for it to be delivered.
    bool Streams(ScriptedPhone& phone, const std::string& data) {
        const size_t before = recorder_.FrameCount();
        return phone.SendMedia(data, false) && recorder_.WaitFrames(before + 1) &&
               recorder_.Frames().back().data == data;
    }

    CallbackRecorder recorder_;
    std::unique_ptr<mirror::CommandServer> server_;
    uint16_t port_ = 0;
};

TEST_F(MirrorServerTest, HeartbeatReplyIsExactAndOtherTypesGetNoReply) {
    StartServer();
    ScriptedPhone phone;
    ASSERT_TRUE(phone.ConnectCommand(port_));
    ASSERT_TRUE(phone.SendRequest(kHeartbeat));
    std::string reply;
    ASSERT_TRUE(phone.command.Receive(kHeartbeatReply.size(), &reply, 3000));
    EXPECT_EQ(reply, kHeartbeatReply);

    // Types 1 and 7 in one write with a heartbeat: only the heartbeat is answered.
    ASSERT_TRUE(phone.command.Send(mirrortest::CommandFrame(R"({"type":1})") +
                                   mirrortest::CommandFrame(R"({"type":7})") + mirrortest::CommandFrame(kHeartbeat)));
    EXPECT_EQ(phone.command.ReceiveAny(300), kHeartbeatReply);
    EXPECT_TRUE(recorder_.Connected().empty());
}

TEST_F(MirrorServerTest, ConnectAnswersWithAListeningMediaPortAndAFreshKeyEachTime) {
    StartServer();
    ScriptedPhone phone;
    ASSERT_TRUE(phone.ConnectCommand(port_));
    ScriptedPhone::ConnectReply first;
    ASSERT_TRUE(phone.RequestConnect("SN-42", "小米 Phone", &first));
    const std::regex form(
        R"(^\{"data":\{"bite_rate":4,"key":"[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}","port":\d+\},"type":0,"version":"1\.0"\}\n$)");
    EXPECT_TRUE(std::regex_match(first.body, form)) << first.body;
    EXPECT_GT(first.port, port_);
    EXPECT_EQ(first.key.size(), 36u);
    ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.connectedLocked().size() == 1; }, 3000));
    EXPECT_EQ(recorder_.Connected()[0], "SN-42|小米 Phone");

    ASSERT_TRUE(phone.ConnectMedia(first.port));
    ASSERT_TRUE(phone.SendKey(first.key));
    EXPECT_TRUE(Streams(phone, kNal));

    // A second connect starts over: new key, new media server; the old one is gone.
    ScriptedPhone::ConnectReply second;
    ASSERT_TRUE(phone.RequestConnect("SN-42", "小米 Phone", &second));
    EXPECT_NE(second.key, first.key);
    EXPECT_TRUE(phone.media.WaitClosed(3000));
    ASSERT_TRUE(phone.ConnectMedia(second.port));
    ASSERT_TRUE(phone.SendKey(first.key));
    ASSERT_TRUE(phone.SendMedia("stale", false));
    ASSERT_TRUE(phone.SendKey(second.key));
    EXPECT_TRUE(Streams(phone, kNal));
    for (const auto& frame : recorder_.Frames()) EXPECT_NE(frame.data, "stale");
}

TEST_F(MirrorServerTest, ARequestWithoutTypeIsAConnectWithEmptyTexts) {
    StartServer();
    ScriptedPhone phone;
    ASSERT_TRUE(phone.ConnectCommand(port_));
    ASSERT_TRUE(phone.SendRequest("{}"));
    ScriptedPhone::ConnectReply reply;
    ASSERT_TRUE(phone.ReadReply(&reply.body));
    ASSERT_TRUE(ScriptedPhone::ParseConnectReply(&reply)) << reply.body;
    ASSERT_TRUE(recorder_.WaitFor([&] { return !recorder_.connectedLocked().empty(); }, 3000));
    EXPECT_EQ(recorder_.Connected()[0], "|");
}

TEST_F(MirrorServerTest, OnlyFramesAfterTheRightKeyAreDelivered) {
    StartServer();
    ScriptedPhone phone;
    ASSERT_TRUE(phone.ConnectCommand(port_));
    ASSERT_TRUE(phone.RequestConnect("SN7", "P"));
    ASSERT_TRUE(phone.ConnectMedia(phone.session.port));
    ASSERT_TRUE(phone.SendMedia("before any key", true));
    ASSERT_TRUE(phone.SendKey(phone.session.key.substr(0, 35)));
    ASSERT_TRUE(phone.SendKey(phone.session.key + "x"));
    ASSERT_TRUE(phone.SendMedia("after wrong keys", true));
    ASSERT_TRUE(phone.SendKey(phone.session.key));
    ASSERT_TRUE(phone.SendMedia(kNal, true));
    ASSERT_TRUE(phone.media.Send(MediaFrame(1, "plain")));  // no extension: not a key frame
    ASSERT_TRUE(phone.media.Send(MediaFrame(1, "")));       // empty: nothing to hand over
    ASSERT_TRUE(phone.media.Send(MediaFrame(9, "other")));  // unknown type: read, dropped
    ASSERT_TRUE(phone.SendMedia("delta", false));
    // One stream, read in order: once a frame sent last arrived, all before it were read.
    ASSERT_TRUE(phone.SendMedia("last", false));
    ASSERT_TRUE(recorder_.WaitFrames(4));
    auto frames = recorder_.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames.back().data, "last");
    frames.pop_back();
    EXPECT_EQ(frames[0].data, kNal);
    EXPECT_TRUE(frames[0].keyFrame);
    EXPECT_EQ(frames[1].data, "plain");
    EXPECT_FALSE(frames[1].keyFrame);
    EXPECT_EQ(frames[2].data, "delta");
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.serial, "SN7");
        EXPECT_TRUE(frame.paddedWithZeros);
    }
}

TEST_F(MirrorServerTest, RequestsAndFramesSentInPiecesArePutTogether) {
    StartServer();
    ScriptedPhone phone;
    ASSERT_TRUE(phone.ConnectCommand(port_));
    ASSERT_TRUE(phone.command.SendInPieces(mirrortest::CommandFrame(kHeartbeat), 1));
    std::string reply;
    ASSERT_TRUE(phone.command.Receive(kHeartbeatReply.size(), &reply, 3000));
    EXPECT_EQ(reply, kHeartbeatReply);

    ASSERT_TRUE(phone.command.SendInPieces(
        mirrortest::CommandFrame(R"({"type":0,"data":{"serial":"S","name":"N"}})"), 3, 2));
    ScriptedPhone::ConnectReply connect;
    ASSERT_TRUE(phone.ReadReply(&connect.body));
    ASSERT_TRUE(ScriptedPhone::ParseConnectReply(&connect));
    ASSERT_TRUE(phone.ConnectMedia(connect.port));
    ASSERT_TRUE(phone.media.SendInPieces(MediaFrame(0, connect.key), 1, 2));
    ASSERT_TRUE(phone.media.SendInPieces(MediaFrame(1, kNal, 2), 2, 2));
    ASSERT_TRUE(recorder_.WaitFrames(1));
    EXPECT_EQ(recorder_.Frames()[0].data, kNal);
    EXPECT_TRUE(recorder_.Frames()[0].keyFrame);
}

// ---- bad lengths: the peer is dropped, the server goes on ----

struct BadInput {
    const char* label;
    bool onMedia;  // false: on the command connection
    std::string bytes;
};

class BadInputTest : public MirrorServerTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, DropsThatConnectionAndKeepsServing) {
    StartServer();
    ScriptedPhone phone;
    ConnectPhone(phone);
    ASSERT_TRUE(Streams(phone, "first"));

    PhoneSocket& broken = GetParam().onMedia ? phone.media : phone.command;
    ASSERT_TRUE(broken.Send(GetParam().bytes));
    EXPECT_TRUE(broken.WaitClosed(3000));

    if (GetParam().onMedia) {
        // The phone may come back on the media port; it proves itself again.
        ASSERT_TRUE(phone.ConnectMedia(phone.session.port));
        ASSERT_TRUE(phone.SendMedia("no key yet", false));
        ASSERT_TRUE(phone.SendKey(phone.session.key));
        EXPECT_TRUE(Streams(phone, "again"));
        EXPECT_TRUE(recorder_.Disconnected().empty());
    } else {
        // The command connection was the phone's: it is reported gone once, and the
        // server takes the next phone.
        ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.disconnectedLocked().size() == 1; }, 3000));
        EXPECT_EQ(recorder_.Disconnected()[0], "SN1");
        ScriptedPhone next;
        ConnectPhone(next, "SN2");
        EXPECT_TRUE(Streams(next, "next phone"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, BadInputTest,
    ::testing::Values(
        BadInput{"CommandLongerThanAnyRequest", false,
                 Be32(mirror::CommandServer::kMaxCommandBytes + 1) + std::string(64, '{')},
        BadInput{"CommandLengthAllOnes", false, Be32(0xFFFFFFFFu) + "{}"},
        BadInput{"CommandLengthZero", false, Be32(0) + Be32(2) + "{}"},
        BadInput{"CommandNotJson", false, mirrortest::CommandFrame("type=-1")},
        BadInput{"CommandDataNotAnObject", false, mirrortest::CommandFrame(R"({"type":0,"data":"x"})")},
        BadInput{"ExtensionShorterThanTwoWords", true, Be32(1) + Be32(4) + Be32(1) + Be32(3) + "abc"},
        BadInput{"ExtensionNotStartingWithOne", true, Be32(1) + Be32(8) + Be32(7) + Be32(2) + Be32(3) + "abc"},
        BadInput{"ExtensionHuge", true, Be32(1) + Be32(0x7FFFFFFFu) + Be32(1) + Be32(2)},
        BadInput{"PayloadHuge", true, Be32(1) + Be32(0) + Be32(0xFFFFFFFFu) + "abc"},
        BadInput{"PayloadJustOverTheBound", true,
                 Be32(1) + Be32(0) + Be32(mirror::MediaFrameReader::kMaxPayload + 1) + "abc"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.label); });

// ---- one phone at a time ----

TEST_F(MirrorServerTest, ASecondPhoneWaitsWithoutSpinningAndIsServedOnceTheFirstLeaves) {
    StartServer();
    ScriptedPhone first;
    ConnectPhone(first, "FIRST");

    ScriptedPhone second;
    ASSERT_TRUE(second.ConnectCommand(port_));  // waits in the listen backlog
    ASSERT_TRUE(second.SendRequest(kHeartbeat));
    EXPECT_EQ(second.command.ReceiveAny(300), "");
    const int64_t cpu = CpuOverOneSecond("mirror-command");
    ASSERT_GE(cpu, 0) << "no command-server thread found";
    EXPECT_LT(cpu, kIdleCpuNs) << "the command thread spins while a phone waits";

    first.command.Close();
    ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.disconnectedLocked().size() == 1; }, 3000));
    EXPECT_EQ(recorder_.Disconnected()[0], "FIRST");
    EXPECT_TRUE(first.media.WaitClosed(3000));
    std::string heartbeat;
    ASSERT_TRUE(second.command.Receive(kHeartbeatReply.size(), &heartbeat, 3000));
    EXPECT_EQ(heartbeat, kHeartbeatReply);
}

TEST_F(MirrorServerTest, ASilentPhoneCostsNoCpu) {
    StartServer();
    ScriptedPhone phone;
    ConnectPhone(phone);
    ASSERT_TRUE(Streams(phone, kNal));
    for (const char* thread : {"mirror-command", "mirror-media"}) {
        const int64_t cpu = CpuOverOneSecond(thread);
        ASSERT_GE(cpu, 0) << thread;
        EXPECT_LT(cpu, kIdleCpuNs) << thread;
    }
}

TEST_F(MirrorServerTest, DisconnectRequestIsAnsweredReportedAndEndsTheMediaServer) {
    StartServer();
    ScriptedPhone phone;
    ConnectPhone(phone);
    ASSERT_TRUE(Streams(phone, kNal));
    ASSERT_TRUE(phone.SendRequest(R"({"version":"1.0","type":2})"));
    std::string answer;
    ASSERT_TRUE(phone.command.Receive(31, &answer, 3000));
    EXPECT_EQ(answer, std::string("\0\0\0\x1b", 4) + "{\"type\":0,\"version\":\"1.0\"}\n");
    EXPECT_TRUE(phone.command.WaitClosed(3000));
    EXPECT_TRUE(phone.media.WaitClosed(3000));
    EXPECT_TRUE(RefusesConnections(phone.session.port));
    EXPECT_TRUE(qjtest::WaitUntil([&] { return !recorder_.Disconnected().empty(); }, 3000));

    // The server is free for the next phone; by then, a second report of the first
    // would have come.
    ScriptedPhone next;
    ConnectPhone(next, "SN2");
    EXPECT_TRUE(Streams(next, "next"));
    EXPECT_EQ(recorder_.Disconnected(), std::vector<std::string>{"SN1"});
}

TEST_F(MirrorServerTest, ANewMediaConnectionReplacesTheOldOneAndProvesItselfAgain) {
    StartServer();
    ScriptedPhone phone;
    ConnectPhone(phone);
    ASSERT_TRUE(Streams(phone, "old connection"));
    PhoneSocket replacement;
    ASSERT_TRUE(replacement.Connect(phone.session.port));
    EXPECT_TRUE(phone.media.WaitClosed(3000));
    ASSERT_TRUE(replacement.Send(MediaFrame(1, "unproven", 2)));
    ASSERT_TRUE(replacement.Send(MediaFrame(0, phone.session.key)));
    ASSERT_TRUE(replacement.Send(MediaFrame(1, "proven", 2)));
    ASSERT_TRUE(recorder_.WaitFrames(2));
    EXPECT_EQ(recorder_.Frames().back().data, "proven");
}

TEST_F(MirrorServerTest, WithNoMediaPortLeftTheConnectRequestIsRefused) {
    // A command server so high up that only a few ports lie above it.
    server_ = std::make_unique<mirror::CommandServer>(&recorder_);
    for (int port = 65500; port < 65530 && port_ == 0; ++port) {
        if (server_->Listen(uint16_t(port))) port_ = uint16_t(port);
    }
    if (port_ == 0) GTEST_SKIP() << "no free port near the top of the range";
    std::vector<std::unique_ptr<mirror::CommandServer>> holders;
    for (int port = port_ + 1; port <= 65535; ++port) {
        holders.push_back(std::make_unique<mirror::CommandServer>(nullptr));
        holders.back()->Listen(uint16_t(port));  // a port already taken stays taken
    }
    ScriptedPhone phone;
    ASSERT_TRUE(phone.ConnectCommand(port_));
    ASSERT_TRUE(phone.SendRequest(R"({"type":0,"data":{"serial":"S","name":"N"}})"));
    EXPECT_TRUE(phone.command.WaitClosed(3000));
    EXPECT_TRUE(recorder_.Connected().empty());

    holders.clear();
    ScriptedPhone again;
    ConnectPhone(again);
    EXPECT_TRUE(Streams(again, "a port was free again"));
}

TEST_F(MirrorServerTest, NoCallbackFollowsTheServersDestruction) {
    StartServer();
    ScriptedPhone phone;
    ConnectPhone(phone);
    std::atomic<bool> sending{true};
    std::atomic<int> sent{0};
    std::atomic<bool> refused{false};
    std::thread streamer([&] {
        while (sending && phone.SendMedia(std::string(2000, 'p'), false)) ++sent;
        refused = true;
    });
    ASSERT_TRUE(recorder_.WaitFrames(20));
    server_.reset();
    const size_t atDestruction = recorder_.FrameCount();
    // Frames keep coming after it, or the phone can no longer send: a reader left behind
    // would have had them to report.
    const int sentAtDestruction = sent.load();
    EXPECT_TRUE(qjtest::WaitUntil([&] { return refused.load() || sent.load() >= sentAtDestruction + 20; }, 5000));
    EXPECT_EQ(recorder_.FrameCount(), atDestruction);
    sending = false;
    phone.media.Close();
    streamer.join();
}

// ---- the member's address ----

struct PeerCase {
    const char* label;
    const char* allowed;  // the address the server is told to serve
    const char* from;     // where the phone connects from
    bool served;
};

class AllowedPeerTest : public MirrorServerTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(AllowedPeerTest, OnlyTheMembersAddressIsServed) {
    const PeerCase& c = GetParam();
    StartServer(c.allowed);
    ScriptedPhone phone;
    ASSERT_TRUE(phone.ConnectCommand(port_, c.from));
    ASSERT_TRUE(phone.SendRequest(kHeartbeat));
    if (c.served) {
        std::string reply;
        ASSERT_TRUE(phone.command.Receive(kHeartbeatReply.size(), &reply, 3000));
        EXPECT_EQ(reply, kHeartbeatReply);
    } else {
        EXPECT_EQ(phone.command.ReceiveAny(300), "");
        EXPECT_TRUE(phone.command.WaitClosed(3000));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AllowedPeerTest,
    ::testing::Values(PeerCase{"Member", "127.0.0.1", "127.0.0.1", true},
                      PeerCase{"OtherMachine", "127.0.0.1", "127.0.0.2", false},
                      PeerCase{"MemberSeenOverIPv6", "::ffff:127.0.0.2", "127.0.0.2", true},
                      PeerCase{"MemberOnlyOnIPv6", "fe80::1", "127.0.0.1", false},
                      PeerCase{"NotAnAddress", "phone.local", "127.0.0.1", false},
                      PeerCase{"NobodyNamed", "", "127.0.0.2", true}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.label); });

TEST_F(MirrorServerTest, AnotherMachineCannotStreamEvenWithTheKey) {
    StartServer("127.0.0.1");
    ScriptedPhone phone;
    ConnectPhone(phone);
    ASSERT_TRUE(Streams(phone, "member"));

    // The key leaked somehow: the media port still serves only the member, and the
    // member's stream goes on undisturbed.
    PhoneSocket intruder;
    ASSERT_TRUE(intruder.Connect(phone.session.port, "127.0.0.2"));
    intruder.Send(MediaFrame(0, phone.session.key) + MediaFrame(1, "intruder", 2));
    EXPECT_TRUE(intruder.WaitClosed(3000));
    EXPECT_TRUE(Streams(phone, "member again"));
    for (const auto& frame : recorder_.Frames()) EXPECT_NE(frame.data, "intruder");
}

}  // namespace

// ---- memory a phone's address can make the media server hold ----

namespace {

// Heap this process holds: allocated and not freed, mapped blocks included.
long long HeapInUseBytes() {
#ifdef QJ_TEST_UNDER_ASAN
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

const long long kMiB = 1 << 20;

}  // namespace

TEST_F(MirrorServerTest, BeforeTheKeyNoFrameGetsABufferOfItsSize) {
    if (!qjtest::kResidentSizeTellsLeaks) GTEST_SKIP() << "heap figures are not kept under this sanitizer";
    StartServer();
    ScriptedPhone phone;
    ASSERT_TRUE(phone.ConnectCommand(port_));
    ASSERT_TRUE(phone.RequestConnect("SN1", "Phone"));
    ASSERT_TRUE(phone.ConnectMedia(phone.session.port));
    const long long before = HeapInUseBytes();
    // Frames of many sizes up to the bound, as media and as would-be keys, from the
    // member's own address but before its key: each is read and dropped.
    for (uint32_t size : {16u << 20, 8u << 20, 2u << 20, 256u << 10}) {
        for (uint32_t type : {1u, 0u}) {
            ASSERT_TRUE(phone.media.Send(Be32(type) + Be32(0) + Be32(size) + std::string(size, '\0')));
        }
    }
    // The key, then one frame: once it arrives, every byte before it has been read.
    ASSERT_TRUE(phone.SendKey(phone.session.key));
    recorder_.ForgetFrames();
    ASSERT_TRUE(Streams(phone, kNal));
    recorder_.ForgetFrames();
    const long long grown = HeapInUseBytes() - before;
    std::printf("heap held after 53 MiB of frames before the key: %lld KiB\n", grown / 1024);
    EXPECT_LT(grown, kMiB);
}

TEST_F(MirrorServerTest, WhatOneMediaConnectionMadeThePoolKeepGoesWithIt) {
    if (!qjtest::kResidentSizeTellsLeaks) GTEST_SKIP() << "heap figures are not kept under this sanitizer";
    StartServer();
    ScriptedPhone phone;
    ConnectPhone(phone);
    ASSERT_TRUE(Streams(phone, kNal));
    recorder_.ForgetFrames();
    const long long before = HeapInUseBytes();
    // An authenticated phone sends large frames: the pool keeps a buffer of each size.
    for (uint32_t size : {8u << 20, 4u << 20}) {
        const size_t frames = recorder_.FrameCount();
        ASSERT_TRUE(phone.SendMedia(std::string(size, '\x01'), true));
        ASSERT_TRUE(recorder_.WaitFrames(frames + 1, 10000));
    }
    recorder_.ForgetFrames();
    const long long held = HeapInUseBytes() - before;

    // Its media connection goes and a new one comes: the buffers went with the first.
    phone.media.Close();
    ASSERT_TRUE(phone.ConnectMedia(phone.session.port));
    ASSERT_TRUE(phone.SendKey(phone.session.key));
    ASSERT_TRUE(Streams(phone, kNal));
    recorder_.ForgetFrames();
    const long long kept = HeapInUseBytes() - before;
    std::printf("heap held by the media server's pool: %lld KiB while streaming, %lld KiB after a new connection\n",
                held / 1024, kept / 1024);
    EXPECT_LT(kept, kMiB);
}

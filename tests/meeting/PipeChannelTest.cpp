// The pipe channel between the program and a helper: frame parsing in place, the
// program-side server over real Unix-domain sockets, the helper-side client, and the
// checks that keep strangers and bad frames out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NamedPipeClient.h"
#include "NamedPipeServer.h"
#include "PipeFrameReader.h"
#include "PipeFrameWriter.h"
#include "PipeRuntimeDir.h"
#include "TempDir.h"

namespace {

// Records each delivered payload as a string built from the pointer and the length, so bytes after
// an embedded zero are kept and the tests can compare whole payloads in arrival order.
struct Collector : NamedPipeCallback {
    std::vector<std::string> messages;
    void OnMessage(const char* payload, int length) override { messages.emplace_back(payload, size_t(length)); }
};

// Builds the wire form of one message: a 4-byte big-endian length, then the payload. For example,
// "abc" becomes 00 00 00 03 'a' 'b' 'c', which is 7 bytes in all.
std::string Frame(const std::string& payload) {
    uint32_t n = uint32_t(payload.size());
    std::string out;
    out += char(n >> 24);
    out += char(n >> 16);
    out += char(n >> 8);
    out += char(n);
    return out + payload;
}

// Builds a length header with no payload, so tests can announce any length, including ones no real
// payload matches.
std::string Header(uint32_t n) {
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

// --- Frame parsing -------------------------------------------------------------------

struct ChunkCase {
    const char* name;
    std::vector<size_t> cuts;  // stream offsets where one read ends and the next begins
};

class FrameSplitTest : public ::testing::TestWithParam<ChunkCase> {};

// Four frames are joined into one stream and fed in pieces that end at the case's cuts. Every
// piece must be accepted, and the frames must come out whole, once each and in order, whatever the
// read boundaries.
TEST_P(FrameSplitTest, DeliversEveryFrameOnceInOrderWhateverTheReadBoundaries) {
    const std::vector<std::string> payloads = {"a", "{\"id\":0,\"type\":\"sdp\"}\n", std::string(300, 'x'), "end"};
    std::string stream;
    for (const auto& p : payloads) stream += Frame(p);

    PipeFrameReader reader;
    Collector sink;
    size_t pos = 0;
    std::vector<size_t> cuts = GetParam().cuts;
    // The stream's end is added as the last cut so the final piece is always fed. The cuts must
    // rise, or cut - pos would wrap around.
    cuts.push_back(stream.size());
    for (size_t cut : cuts) {
        // With the "inside_payload" cuts {7, 30}: the first frame "a" takes offsets 0–4 and the
        // second header takes 5–8, so 7 splits that header. The 22-byte second payload runs from 9
        // to 30, so 30 leaves its final newline for the next read.
        ASSERT_EQ(reader.Feed(stream.data() + pos, cut - pos, &sink), PipeFrameReader::Result::kOk);
        pos = cut;
    }
    EXPECT_EQ(sink.messages, payloads);
    // After the last complete frame the reader must keep no partial bytes.
    EXPECT_EQ(reader.Held(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Reads, FrameSplitTest,
                         ::testing::Values(ChunkCase{"all_back_to_back", {}},
                                           ChunkCase{"inside_first_header", {2}},
                                           ChunkCase{"after_first_header", {4}},
                                           ChunkCase{"inside_payload", {7, 30}},
                                           ChunkCase{"byte_by_byte_start", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                                           ChunkCase{"header_then_rest_together", {5, 9}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The four header bytes alone are held, and nothing is refused yet. The zero length is rejected
// only once a byte beyond the header arrives, and no message is delivered.
TEST(FrameReaderTest, FourBytesAloneAreHeldEvenWhenTheyAnnounceAnInvalidLength) {
    PipeFrameReader reader;
    Collector sink;
    EXPECT_EQ(reader.Feed(Header(0).data(), 4, &sink), PipeFrameReader::Result::kOk);
    EXPECT_EQ(reader.Held(), 4u);
    EXPECT_EQ(reader.Feed("x", 1, &sink), PipeFrameReader::Result::kInvalid);
    EXPECT_TRUE(sink.messages.empty());
}

struct LengthCase {
    const char* name;
    uint32_t announced;
    bool valid;
};

class FrameLengthTest : public ::testing::TestWithParam<LengthCase> {};

// For an invalid length only two payload bytes follow, so the refusal must come from the header
// itself rather than from waiting for a payload. After the refusal the reader must hold nothing.
TEST_P(FrameLengthTest, RefusesLengthsThatCanNeverBeAFrame) {
    const LengthCase& c = GetParam();
    PipeFrameReader reader;
    Collector sink;
    std::string bytes = Header(c.announced);
    if (c.valid) bytes += std::string(c.announced, 'p');
    else bytes += "pp";
    auto result = reader.Feed(bytes.data(), bytes.size(), &sink);
    if (c.valid) {
        EXPECT_EQ(result, PipeFrameReader::Result::kOk);
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_EQ(sink.messages[0].size(), c.announced);
    } else {
        EXPECT_EQ(result, PipeFrameReader::Result::kInvalid);
        EXPECT_TRUE(sink.messages.empty());
        EXPECT_EQ(reader.Held(), 0u);
    }
}

// 12284 is the largest payload accepted. Together with its 4-byte header it makes 12288 bytes, the
// size the writer test fills exactly, so 12285 is one byte too many. A length with the top bit set
// is refused as well.
INSTANTIATE_TEST_SUITE_P(Lengths, FrameLengthTest,
                         ::testing::Values(LengthCase{"zero", 0, false}, LengthCase{"top_bit", 0x80000001u, false},
                                           LengthCase{"all_ones", 0xFFFFFFFFu, false},
                                           LengthCase{"one_over_buffer", 12285, false},
                                           LengthCase{"largest", 12284, true}, LengthCase{"one", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The writer queues frames back to back in one fixed space. An empty payload and a payload of more
// than 12284 bytes are refused outright.
TEST(FrameWriterTest, QueuesInPlaceAndRefusesWhatDoesNotFit) {
    PipeFrameWriter writer;
    EXPECT_FALSE(writer.Append("", 0));
    EXPECT_FALSE(writer.Append(std::string(12285, 'x').data(), 12285));
    ASSERT_TRUE(writer.Append("abc", 3));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(writer.Data()), writer.Size()), Frame("abc"));
    // 7 bytes queued: a full-size frame no longer fits and must not overrun.
    EXPECT_FALSE(writer.Append(std::string(12284, 'y').data(), 12284));
    // With 7 bytes queued, 12277 payload bytes plus their 4-byte header fill the space to exactly
    // 12288, so this append fits while the 12284-byte one did not.
    EXPECT_TRUE(writer.Append(std::string(12288 - 7 - 4, 'z').data(), 12288 - 7 - 4));
    EXPECT_EQ(writer.Size(), 12288u);
    // Consuming the 7 bytes of the "abc" frame leaves 12281 bytes. Data()[4] is then the first
    // payload byte of the remaining frame, which shows the rest now starts at the front.
    writer.Consume(7);
    EXPECT_EQ(writer.Size(), 12281u);
    EXPECT_EQ(writer.Data()[4], 'z');
}

// --- The channel over real sockets ---------------------------------------------------

class PipeChannelTest : public ::testing::Test {
protected:
    // Pointing QJ_PIPE_DIR at a fresh temporary folder makes PipeRuntimeDir place every socket of
    // the test there.
    void SetUp() override {
        ASSERT_TRUE(folder_.Create("qj-pipe-test"));
        setenv("QJ_PIPE_DIR", folder_.path().c_str(), 1);
        channel_ = "test_channel";
    }
    // The server is destroyed before the folder is removed, so the folder is deleted only after
    // the channel has been closed.
    void TearDown() override {
        server_.reset();
        folder_.Remove();
    }

    void StartServer() {
        server_ = NamedPipeServer::Create(channel_, &serverSink_);
        ASSERT_TRUE(server_->Start());
    }

    // Connects a raw helper (write side first, as the helper client does).
    void RawConnect(int* toServer, int* toClient) {
        *toServer = ConnectPath(PipeRuntimeDir::SocketPath("to_server.", channel_));
        *toClient = ConnectPath(PipeRuntimeDir::SocketPath("to_client.", channel_));
        ASSERT_GE(*toServer, 0);
        ASSERT_GE(*toClient, 0);
        // The server notices a connecting helper only while it is polled, so it gets up to 50
        // polls of 20 ms to report the connection.
        for (int i = 0; i < 50 && !server_->IsConnected(); ++i) server_->Poll(20);
        ASSERT_TRUE(server_->IsConnected());
    }

    // Connects a plain Unix stream socket to a path. It returns the descriptor, or -1 after
    // closing the socket if the connect fails.
    static int ConnectPath(const std::string& path) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address is zeroed and at most sizeof(sun_path) - 1 bytes are copied, so the path
        // stays NUL-terminated.
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // Polls until the channel reports its end or the attempts run out.
    int PollUntilDead(int attempts = 100) {
        for (int i = 0; i < attempts; ++i) {
            if (server_->Poll(20) == -1) return -1;
        }
        return 0;
    }

    qjtest::TempDir folder_;
    std::string channel_;
    Collector serverSink_;
    // Declared after serverSink_, so the server is destroyed before the callback it was given a
    // pointer to.
    std::unique_ptr<NamedPipeServer> server_;
};

// Before Start, both Poll and Send return -1. After Start with no helper, Poll returns 0 and the
// server is neither connected nor idle.
TEST_F(PipeChannelTest, PollReportsNotStartedWaitingAndTheFolderIsPrivate) {
    server_ = NamedPipeServer::Create(channel_, &serverSink_);
    EXPECT_EQ(server_->Poll(0), -1);
    EXPECT_EQ(server_->Send("x", 1), -1);
    ASSERT_TRUE(server_->Start());
    EXPECT_EQ(server_->Poll(10), 0);
    EXPECT_FALSE(server_->IsConnected());
    EXPECT_FALSE(server_->IsIdle());

    struct stat st;
    ASSERT_EQ(stat(folder_.path().c_str(), &st), 0);
    // Only the permission bits are compared: the folder must be readable, writable and searchable
    // by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second server cannot take a name that a live one holds.
    Collector other;
    auto second = NamedPipeServer::Create(channel_, &other);
    // The first server still holds the channel name, so a second server's Start must fail.
    EXPECT_FALSE(second->Start());
}

TEST_F(PipeChannelTest, MessagesFlowBothWaysWithTheHelperClient) {
    StartServer();
    Collector helperSink;
    std::unique_ptr<NamedPipeClient> helper;
    // The helper connects while the program polls, as when it starts a little later.
    helper = NamedPipeClient::Connect(channel_, &helperSink, 2000);
    ASSERT_TRUE(helper);
    for (int i = 0; i < 50 && !server_->IsConnected(); ++i) server_->Poll(20);
    ASSERT_TRUE(server_->IsConnected());

    const std::string big(12284, 'B');
    for (const std::string& m : {std::string("hello"), big, std::string("after")}) {
        ASSERT_EQ(helper->Send(m.data(), int(m.size())), int(m.size()));
    }
    // A payload one byte over the 12284 limit is refused by the helper's Send as well.
    EXPECT_EQ(helper->Send(std::string(12285, 'x').data(), 12285), -1);
    // Each poll must return 0. Delivering messages must never end the channel.
    for (int i = 0; i < 100 && serverSink_.messages.size() < 3; ++i) ASSERT_EQ(server_->Poll(20), 0);
    ASSERT_EQ(serverSink_.messages.size(), 3u);
    EXPECT_EQ(serverSink_.messages[0], "hello");
    EXPECT_EQ(serverSink_.messages[1], big);
    EXPECT_EQ(serverSink_.messages[2], "after");

    ASSERT_EQ(server_->Send("one", 3), 3);
    ASSERT_EQ(server_->Send("two", 3), 3);
    // After both sends are queued, the server is polled until IsIdle reports true, and only then
    // is the helper polled for the two messages.
    for (int i = 0; i < 100 && !server_->IsIdle(); ++i) server_->Poll(10);
    EXPECT_TRUE(server_->IsIdle());
    for (int i = 0; i < 100 && helperSink.messages.size() < 2; ++i) ASSERT_EQ(helper->Poll(20), 0);
    EXPECT_EQ(helperSink.messages, (std::vector<std::string>{"one", "two"}));

    // The program ends the session by closing; the helper sees its end.
    server_.reset();
    int result = 0;
    // Once the server is gone, the helper's Poll must come to return -1 within about 2 s.
    for (int i = 0; i < 100 && result == 0; ++i) result = helper->Poll(20);
    EXPECT_EQ(result, -1);
}

// One 12284-byte frame fills the whole 12288-byte send space while no helper is connected. Any
// further message, and the empty one, is refused instead of being written past the end.
TEST_F(PipeChannelTest, SendBufferRefusesInsteadOfOverrunningBeforeTheHelperConnects) {
    StartServer();
    const std::string big(12284, 'q');
    EXPECT_EQ(server_->Send(big.data(), int(big.size())), int(big.size()));
    EXPECT_EQ(server_->Send("more", 4), -1);
    EXPECT_EQ(server_->Send("", 0), -1);

    Collector helperSink;
    auto helper = NamedPipeClient::Connect(channel_, &helperSink, 2000);
    ASSERT_TRUE(helper);
    // Both ends run in this one thread, so they are polled in turn: the server sends in its Poll
    // and the helper receives in its own.
    for (int i = 0; i < 200 && helperSink.messages.empty(); ++i) {
        server_->Poll(5);
        helper->Poll(5);
    }
    ASSERT_EQ(helperSink.messages.size(), 1u);
    EXPECT_EQ(helperSink.messages[0], big);
}

struct BadStreamCase {
    const char* name;
    std::string bytes;
};

// Reuses the socket fixture with one bad byte stream per case.
class PipeBadFrameTest : public PipeChannelTest, public ::testing::WithParamInterface<BadStreamCase> {};

TEST_P(PipeBadFrameTest, ClosesTheChannelAndTheNextPollReportsIt) {
    StartServer();
    int toServer = -1, toClient = -1;
    RawConnect(&toServer, &toClient);
    std::string bytes = Frame("good") + GetParam().bytes;
    // MSG_NOSIGNAL makes a send to a closed socket fail with an error instead of raising SIGPIPE.
    ASSERT_EQ(send(toServer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    // The good frame ahead of the bad one must still be delivered, and then the channel ends. From
    // then on, both Send and Poll return -1.
    EXPECT_EQ(PollUntilDead(), -1);
    EXPECT_EQ(serverSink_.messages, std::vector<std::string>{"good"});
    EXPECT_EQ(server_->Send("x", 1), -1);
    EXPECT_EQ(server_->Poll(0), -1);
    close(toServer);
    close(toClient);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PipeBadFrameTest,
    ::testing::Values(BadStreamCase{"length_zero", Header(0) + "abc"},
                      BadStreamCase{"top_bit_set", Header(0x80000004u) + "abcd"},
                      BadStreamCase{"payload_12285", Header(12285) + std::string(12285, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

// Each pass starts a fresh server, since the one before was destroyed at the end of its pass.
// Closing either one of the helper's two sockets must end the channel.
TEST_F(PipeChannelTest, DeadHelperMakesPollReportTheEnd) {
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side == 0 ? "helper closes its writing end" : "helper closes its reading end");
        serverSink_.messages.clear();
        StartServer();
        int toServer = -1, toClient = -1;
        RawConnect(&toServer, &toClient);
        // A poll before the close shows the channel is alive, so the -1 that follows comes from
        // the close.
        EXPECT_EQ(server_->Poll(10), 0);
        close(side == 0 ? toServer : toClient);
        EXPECT_EQ(PollUntilDead(), -1);
        close(side == 0 ? toClient : toServer);
        server_.reset();
    }
}

// The child's effective user becomes 65534 while its filesystem user stays 0. It can still reach
// the 0700 folder and connect, so only a check of who connected can keep it out.
TEST_F(PipeChannelTest, PeerOfAnotherUserIsRefusedAndTheOwnerStillGetsIn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    StartServer();
    std::string toServer = PipeRuntimeDir::SocketPath("to_server.", channel_);
    std::string toClient = PipeRuntimeDir::SocketPath("to_client.", channel_);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // nobody by credentials, yet still able to reach the private folder by path.
        if (seteuid(65534) != 0) _exit(2);
        setfsuid(0);
        int a = ConnectPath(toServer);
        int b = ConnectPath(toClient);
        const std::string f = Frame("intruder");
        if (a >= 0) (void)!send(a, f.data(), f.size(), MSG_NOSIGNAL);
        if (a < 0 || b < 0) _exit(3);
        // Holds on until the server has hung up on both (or 10 s passed): an end of
        // stream, or a reset for what it sent and nobody read.
        pollfd ends[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char byte;
        // Exit codes: 2 means seteuid failed, 3 means a connect failed, 4 means data arrived or 10
        // s passed on either socket, and 0 means both ends saw end of stream or a reset.
        for (pollfd& end : ends)
            if (poll(&end, 1, 10000) != 1 || recv(end.fd, &byte, 1, 0) > 0) _exit(4);
        _exit(0);
    }
    // While the child runs, every poll must return 0: refusing the stranger must not end the
    // server itself.
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0) ASSERT_EQ(server_->Poll(20), 0);
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(status)) << "the stranger did not end";
    // Code 3 is checked first so that a stranger that never got in is not mistaken for one the
    // server hung up on.
    ASSERT_NE(WEXITSTATUS(status), 3) << "the stranger could not even connect";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the server did not hang up on the stranger";
    EXPECT_FALSE(server_->IsConnected());
    EXPECT_TRUE(serverSink_.messages.empty());

    int a = -1, b = -1;
    // After the refusal the owner can still connect, and its frame arrives within 250 polls.
    RawConnect(&a, &b);
    const std::string f = Frame("owner");
    ASSERT_EQ(send(a, f.data(), f.size(), MSG_NOSIGNAL), ssize_t(f.size()));
    for (int i = 0; i < 250 && serverSink_.messages.empty(); ++i) server_->Poll(20);
    EXPECT_EQ(serverSink_.messages, std::vector<std::string>{"owner"});
    close(a);
    close(b);
}

// A world-readable folder is usable and is left at 0700. A symlink, a plain file and a folder
// owned by user 65534 (checked only as root) are refused, and a missing folder is created.
TEST_F(PipeChannelTest, FolderIsUsedOnlyWhenPrivateToThisUser) {
    const std::string loose = folder_.path() + "/loose";
    ASSERT_EQ(mkdir(loose.c_str(), 0755), 0);
    const std::string link = folder_.path() + "/link";
    ASSERT_EQ(symlink(loose.c_str(), link.c_str()), 0);
    const std::string foreign = folder_.path() + "/foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    }
    const std::string file = folder_.path() + "/file";
    ASSERT_EQ(close(open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);

    struct Case {
        std::string path;
        bool usable;
    };
    std::vector<Case> cases = {{loose, true}, {link, false}, {file, false}, {folder_.path() + "/new", true}};
    if (root) cases.push_back({foreign, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        setenv("QJ_PIPE_DIR", c.path.c_str(), 1);
        // Get returns the configured path when it can be used and an empty string otherwise.
        EXPECT_EQ(PipeRuntimeDir::Get(), c.usable ? c.path : "");
        if (c.usable) {
            struct stat st;
            ASSERT_EQ(stat(c.path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << "left open to others";
        }
    }
    setenv("QJ_PIPE_DIR", link.c_str(), 1);
    Collector sink;
    // With an unusable folder, neither the server's Start nor the client's Connect (given no wait
    // time) can succeed.
    EXPECT_FALSE(NamedPipeServer::Create(channel_, &sink)->Start());
    EXPECT_FALSE(NamedPipeClient::Connect(channel_, &sink, 0));
    // Points the channel back at the test folder for the rest of the run.
    setenv("QJ_PIPE_DIR", folder_.path().c_str(), 1);
}

// A name that is empty, ".", ".." or contains a slash could name a path outside the folder, so
// SocketPath returns an empty string for it.
TEST_F(PipeChannelTest, ChannelNamesCannotLeaveTheFolder) {
    for (const char* bad : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_EQ(PipeRuntimeDir::SocketPath("to_server.", bad), "") << bad;
    }
    // A 200-character name is refused too, since the resulting path would be longer than sun_path
    // can hold.
    EXPECT_EQ(PipeRuntimeDir::SocketPath("to_server.", std::string(200, 'n')), "");
    // A valid name is joined as folder, "/", prefix and name.
    EXPECT_EQ(PipeRuntimeDir::SocketPath("to_client.", "ok"), folder_.path() + "/to_client.ok");
}

}  // namespace

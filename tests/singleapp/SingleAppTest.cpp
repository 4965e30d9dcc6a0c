// The single-instance guard with real processes (the probe program) and a
// raw local-socket client speaking the hello by hand.
#include "InstanceInitMessage.h"
#include "TestProcess.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Timeout in milliseconds for each line read, role wait and process exit in these tests.
constexpr int kWaitMs = 15000;

// Names join this process id with a per-process counter, so each test and each round gets its own
// instance name and separate test runs do not collide.
std::string UniqueName()
{
    static std::atomic<int> counter{0};
    return "qjprobe-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Wraps one run of the probe program and reads its stdout lines to learn its role and the messages
// it reports.
class Probe {
public:
    // With stay the probe keeps running until Quit closes its stdin. env is taken by value, so
    // adding the offscreen platform setting leaves the caller's list unchanged.
    bool Start(const std::string& name, bool stay = false, std::vector<std::string> env = {})
    {
        std::vector<std::string> argv = {SINGLEAPP_PROBE, "--name", name};
        if (stay) argv.push_back("--stay");
        env.push_back("QT_QPA_PLATFORM=offscreen");
        return proc_.Start(argv, env);
    }
    // "primary" or "secondary"; instance/server filled from the role line.
    std::string Role()
    {
        std::string rest;
        // For "role=secondary instance=1" this returns "secondary" and sets instance to 1;
        // "role=primary server=<path>" fills server instead. If no role line arrives within
        // kWaitMs, it returns "none".
        if (!proc_.WaitForPrefix("role=", rest, kWaitMs)) return "none";
        auto space = rest.find(' ');
        std::string role = rest.substr(0, space);
        std::string detail = space == std::string::npos ? "" : rest.substr(space + 1);
        // rfind(prefix, 0) == 0 is a prefix test; 9 and 7 are the lengths of "instance=" and
        // "server=".
        if (detail.rfind("instance=", 0) == 0) instance = std::stoi(detail.substr(9));
        if (detail.rfind("server=", 0) == 0) server = detail.substr(7);
        return role;
    }
    // Lines the primary printed, until the concatenated message bytes from
    // instance id equal want (they may come in pieces).
    bool ExpectMessage(unsigned id, const std::string& want, bool* sawStarted = nullptr)
    {
        std::string got, line;
        // The loop stops once got is at least as long as want, so extra bytes in the last piece
        // make the final comparison fail.
        while (got.size() < want.size()) {
            if (!proc_.ReadLine(line, kWaitMs)) return false;
            if (line == "started") { if (sawStarted) *sawStarted = true; continue; }
            unsigned lineId = 0;
            // The %4095s width leaves room for the terminating zero in this buffer.
            char hex[4096] = {0};
            if (std::sscanf(line.c_str(), "message %u %4095s", &lineId, hex) != 2) return false;
            if (lineId != id) return false;
            got += QByteArray::fromHex(hex).toStdString();
        }
        return got == want;
    }
    bool NextLine(std::string& line, int ms = kWaitMs) { return proc_.ReadLine(line, ms); }
    int ExitCode(int ms = kWaitMs)
    {
        int st = proc_.Wait(ms);
        // A negative wait result, or a process that did not exit normally (for example one killed
        // by a signal), gives -1 instead of an exit code.
        return (st >= 0 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    }
    // Only closes stdin and does not wait; ExitCode collects the result.
    void Quit() { proc_.CloseStdin(); }
    // SIGKILL gives the primary no chance to clean up, which is the situation
    // StartAfterKilledPrimaryBecomesPrimary needs.
    void KillHard() { proc_.Kill(SIGKILL); proc_.Wait(kWaitMs); }

    int instance = -1;
    std::string server;

private:
    qjtest::TestProcess proc_;
};

// A second start must report secondary with instance 1, print sent=1 and exit 0, and the primary
// must report "show" from instance 1 with a "started" line.
TEST(SingleAppTest, LaterStartDeliversShowAndExitsZero)
{
    const std::string name = UniqueName();
    Probe primary;
    ASSERT_TRUE(primary.Start(name));
    ASSERT_EQ(primary.Role(), "primary");

    Probe later;
    ASSERT_TRUE(later.Start(name));
    ASSERT_EQ(later.Role(), "secondary");
    EXPECT_EQ(later.instance, 1);
    std::string sent;
    ASSERT_TRUE(later.NextLine(sent));
    EXPECT_EQ(sent, "sent=1");
    EXPECT_EQ(later.ExitCode(), 0);

    bool started = false;
    EXPECT_TRUE(primary.ExpectMessage(1, "show", &started));
    EXPECT_TRUE(started) << "options 7 include secondary notification";
    primary.Quit();
    EXPECT_EQ(primary.ExitCode(), 0);
}

// In each of three rounds four probes start at once; exactly one must become primary, and the
// other three must hold the distinct numbers 1, 2 and 3.
TEST(SingleAppTest, SimultaneousStartsGiveExactlyOnePrimary)
{
    constexpr int kRounds = 3;
    constexpr int kStarts = 4;
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = UniqueName();
        std::vector<std::unique_ptr<Probe>> probes;
        for (int i = 0; i < kStarts; ++i) {
            probes.push_back(std::make_unique<Probe>());
            ASSERT_TRUE(probes.back()->Start(name, true));
        }
        int primaries = 0;
        std::set<int> numbers;
        for (auto& p : probes) {
            std::string role = p->Role();
            if (role == "primary") ++primaries;
            else if (role == "secondary") numbers.insert(p->instance);
            else ADD_FAILURE() << "round " << round << ": a start reported no role";
        }
        EXPECT_EQ(primaries, 1) << "round " << round;
        EXPECT_EQ(numbers, (std::set<int>{1, 2, 3})) << "round " << round;
        for (auto& p : probes) p->Quit();
        for (auto& p : probes) EXPECT_EQ(p->ExitCode(), 0);
    }
}

// Even after the primary dies by SIGKILL, the next start must become primary and must also serve
// later starts.
TEST(SingleAppTest, StartAfterKilledPrimaryBecomesPrimary)
{
    const std::string name = UniqueName();
    Probe first;
    ASSERT_TRUE(first.Start(name));
    ASSERT_EQ(first.Role(), "primary");
    first.KillHard();

    Probe next;
    ASSERT_TRUE(next.Start(name));
    ASSERT_EQ(next.Role(), "primary") << "a crashed primary must not block later starts";

    // And it really serves: a later start reaches it.
    Probe later;
    ASSERT_TRUE(later.Start(name));
    ASSERT_EQ(later.Role(), "secondary");
    EXPECT_EQ(later.ExitCode(), 0);
    // The instance number the secondary read from its role line identifies its message at the new
    // primary.
    EXPECT_TRUE(next.ExpectMessage(static_cast<unsigned>(later.instance), "show"));
    next.Quit();
    EXPECT_EQ(next.ExitCode(), 0);
}

// The staying secondary keeps the block alive across the first primary's exit, so the next
// secondary is numbered 2, not 1, while the new start still takes the primary role.
TEST(SingleAppTest, PrimaryRoleIsFreedOnExitWhileSecondariesRun)
{
    const std::string name = UniqueName();
    Probe first;
    ASSERT_TRUE(first.Start(name));
    ASSERT_EQ(first.Role(), "primary");
    Probe staying;
    ASSERT_TRUE(staying.Start(name, true));   // keeps the block alive
    ASSERT_EQ(staying.Role(), "secondary");
    EXPECT_EQ(staying.instance, 1);
    first.Quit();
    ASSERT_EQ(first.ExitCode(), 0);

    Probe second;
    ASSERT_TRUE(second.Start(name));
    ASSERT_EQ(second.Role(), "primary");
    Probe later;
    ASSERT_TRUE(later.Start(name));
    ASSERT_EQ(later.Role(), "secondary");
    EXPECT_EQ(later.instance, 2) << "the secondary count survives a change of primary";
    EXPECT_EQ(later.ExitCode(), 0);
    EXPECT_TRUE(second.ExpectMessage(2, "show"));
    second.Quit();
    staying.Quit();
    EXPECT_EQ(second.ExitCode(), 0);
    EXPECT_EQ(staying.ExitCode(), 0);
}

// Where nothing of a private folder can be had, each start runs on as a primary of its
// own rather than ending.
TEST(SingleAppTest, WithoutAPrivateFolderEveryStartRunsOnItsOwn)
{
    // QJ_PIPE_DIR names a file, not a folder, so nothing can be created under it; both starts must
    // then report primary and exit 0.
    const std::string name = UniqueName();
    const std::string notAFolder = "/proc/self/status";
    Probe first, second;
    ASSERT_TRUE(first.Start(name, false, {"QJ_PIPE_DIR=" + notAFolder}));
    ASSERT_EQ(first.Role(), "primary");
    ASSERT_TRUE(second.Start(name, false, {"QJ_PIPE_DIR=" + notAFolder}));
    ASSERT_EQ(second.Role(), "primary");
    first.Quit();
    second.Quit();
    EXPECT_EQ(first.ExitCode(), 0);
    EXPECT_EQ(second.ExitCode(), 0);
}

// ---- the hello, byte for byte ----

void PutBE(std::string& out, uint64_t v, int bytes)
{
    // Appends the low bytes of v, most significant first; PutBE(out, 0x0102, 2) appends 0x01 and
    // then 0x02.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Written independently of the code under test, from the wire format.
std::string HandHello(const std::string& block, uint8_t kind, uint32_t instance, int checksumDelta = 0,
                      int64_t lengthOverride = -1)
{
    // The body is a 4-byte block length, the block bytes, a 1-byte kind, a 4-byte instance and a
    // 2-byte qChecksum over everything before it, preceded by an 8-byte body length, all
    // big-endian. For example, block "ab" gives a 13-byte body (4+2+1+4+2) and a header ending in
    // 0x0d. checksumDelta corrupts the checksum, and lengthOverride replaces the header length.
    std::string body;
    PutBE(body, block.size(), 4);
    body += block;
    PutBE(body, kind, 1);
    PutBE(body, instance, 4);
    uint16_t crc = qChecksum(body.data(), static_cast<uint>(body.size()));
    PutBE(body, static_cast<uint16_t>(crc + checksumDelta), 2);
    std::string msg;
    PutBE(msg, lengthOverride >= 0 ? static_cast<uint64_t>(lengthOverride) : body.size(), 8);
    return msg + body;
}

// Build must match the hand encoding byte for byte, and Parse must accept the body after
// kHeaderLength bytes. It must reject each damaged body: empty, three bytes short, a flipped
// checksum bit, a different block name (whose own checksum is valid) and a name length of
// 0x7fffffff against seven bytes.
TEST(SingleAppTest, HelloBuildMatchesWireFormatAndParseChecksEverything)
{
    const QString block = QStringLiteral("abcDEF+_=");
    const QByteArray built = InstanceInitMessage::Build(block, 2, 7);
    EXPECT_EQ(built.toStdString(), HandHello("abcDEF+_=", 2, 7));

    const QByteArray body = built.mid(InstanceInitMessage::kHeaderLength);
    InstanceInitMessage hello;
    ASSERT_TRUE(InstanceInitMessage::Parse(body, block, hello));
    EXPECT_EQ(hello.kind, 2);
    EXPECT_EQ(hello.instanceNumber, 7u);

    struct BadBody {
        const char* what;
        QByteArray body;
    };
    QByteArray flipped = body;
    // XOR with 1 flips the low bit of the last checksum byte and leaves every other byte intact.
    flipped[flipped.size() - 1] = static_cast<char>(flipped[flipped.size() - 1] ^ 1);
    const BadBody bad[] = {
        {"empty", QByteArray()},
        {"truncated", body.left(body.size() - 3)},
        {"wrong checksum", flipped},
        {"other block", QByteArray::fromStdString(HandHello("other", 2, 7)).mid(8)},
        {"name length beyond body", QByteArray::fromStdString(std::string("\x7f\xff\xff\xff", 4) + "abc")},
    };
    for (const auto& b : bad) {
        InstanceInitMessage out;
        EXPECT_FALSE(InstanceInitMessage::Parse(b.body, block, out)) << b.what;
    }
}

// A raw client of the primary's local server.
class RawClient {
public:
    ~RawClient() { if (fd_ >= 0) ::close(fd_); }
    bool Connect(const std::string& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path must leave room for its terminating zero in sun_path, hence >=.
        if (path.size() >= sizeof addr.sun_path) return false;
        std::strcpy(addr.sun_path, path.c_str());
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE in the test process; a short
    // write counts as failure.
    bool Send(const std::string& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
    // True when the primary closed the connection within ms.
    bool ClosedByPeer(int ms)
    {
        // The receive timeout bounds the wait. recv returns 0 only on an orderly close, so a
        // timeout or received data gives false.
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        return ::recv(fd_, &c, 1, 0) == 0;
    }

private:
    int fd_ = -1;
};

// One hand-built hello, whether the primary should report the "ping" sent after it, and whether a
// "started" line should come first.
struct HelloCase {
    const char* what;
    bool goodName;
    uint8_t kind;
    int checksumDelta;
    int64_t lengthOverride;
    bool accepted;
    bool started;
};

TEST(SingleAppTest, PrimaryAcceptsOnlyValidHellos)
{
    // Kind 2 is reported with "started" and kind 3 without. A wrong block name, a checksum off by
    // one or a 2^40 length header must each make the primary close the connection.
    const HelloCase cases[] = {
        {"secondary introduces itself", true, 2, 0, -1, true, true},
        {"a reconnecting sender is not a new instance", true, 3, 0, -1, true, false},
        {"another block's hello", false, 2, 0, -1, false, false},
        {"wrong checksum", true, 2, 1, -1, false, false},
        {"absurd length is not buffered", true, 2, 0, 1LL << 40, false, false},
    };
    const std::string name = UniqueName();
    Probe primary;
    ASSERT_TRUE(primary.Start(name));
    ASSERT_EQ(primary.Role(), "primary");
    ASSERT_FALSE(primary.server.empty());
    // The block name is the last path element of the server.
    const std::string block = primary.server.substr(primary.server.rfind('/') + 1);

    // Markers start at 100, so they never equal the instance id 42 used by the cases.
    unsigned marker = 100;
    for (const auto& c : cases) {
        RawClient client;
        ASSERT_TRUE(client.Connect(primary.server)) << c.what;
        // "ping" follows the hello in the same send, so the primary has to split the payload from
        // the hello itself.
        ASSERT_TRUE(client.Send(HandHello(c.goodName ? block : std::string("not-") + block, c.kind, 42,
                                          c.checksumDelta, c.lengthOverride) + "ping")) << c.what;
        if (c.accepted) {
            bool started = false;
            EXPECT_TRUE(primary.ExpectMessage(42, "ping", &started)) << c.what;
            EXPECT_EQ(started, c.started) << c.what;
        } else {
            EXPECT_TRUE(client.ClosedByPeer(kWaitMs)) << c.what;
            // Nothing may have been reported: the next line belongs to a good client.
            RawClient good;
            // If the rejected client's "ping" had been reported, ExpectMessage would meet id 42
            // before the marker and fail.
            ASSERT_TRUE(good.Connect(primary.server));
            ASSERT_TRUE(good.Send(HandHello(block, 3, marker) + "mark"));
            EXPECT_TRUE(primary.ExpectMessage(marker, "mark")) << c.what;
            ++marker;
        }
    }
    primary.Quit();
    EXPECT_EQ(primary.ExitCode(), 0);
}

} // namespace

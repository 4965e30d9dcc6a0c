// Helper programs as the host runs them: started from an argument vector, their output
// copied, stuck ones ended; the relay and file-server drivers against a scripted helper
// over the real pipe channel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "BroadcasterMessage.h"
#include "PionBroadcastProcess.h"
#include "ProcessHandle.h"
#include "TransportProcess.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds elapsed on the monotonic clock, as a fraction. The polling loops use it as their
// deadline, and the stuck-helper test uses it to bound how long teardown takes.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each test gets its own pipe folder so that fixed channel names never meet.
class HelperTest : public ::testing::Test {
protected:
    // Points QJ_PIPE_DIR at this test's folder, overwriting any earlier value. Clears the delay
    // variable, which some tests set and none unset, so it cannot slow the next test.
    // QJ_FAKE_HELPER_MODE is not cleared; each test that needs it sets it again. If the folder
    // cannot be made, the ASSERT stops the test.
    void SetUp() override {
        ASSERT_TRUE(folder_.Create("qj-helper-test"));
        setenv("QJ_PIPE_DIR", folder_.path().c_str(), 1);
        unsetenv("QJ_FAKE_HELPER_DELAY_MS");
    }
    void TearDown() override {
        folder_.Remove();
    }
    // Pipe folder of the current test: created in SetUp, removed in TearDown.
    qjtest::TempDir folder_;
};

// --- ProcessHandle -------------------------------------------------------------------

TEST_F(HelperTest, OutputReachesStandardErrorAndInputIsAtItsEnd) {
    ::testing::internal::CaptureStderr();
    {
        // The script reads one line first. The expected "input-rc=1" shows that read fails at
        // once, so the helper's standard input is already at its end. The helper's standard output
        // and standard error both land in the host's captured standard error. The copied lines
        // carry the "read from win process: " prefix checked below.
        auto helper = ProcessHandle::Launch({"/bin/sh", "-c", "read line; echo \"input-rc=$?\"; echo to-err >&2"});
        ASSERT_TRUE(helper);
        // The inner block destroys the handle before GetCapturedStderr reads the capture.
        EXPECT_TRUE(qjtest::WaitUntil([&] { return !helper->IsRunning(); }, 5000));
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("read from win process: "), std::string::npos) << err;
    EXPECT_NE(err.find("input-rc=1"), std::string::npos) << err;
    EXPECT_NE(err.find("to-err"), std::string::npos) << err;
}

TEST_F(HelperTest, ArgumentsTravelUnsplitAndUnquoted) {
    ::testing::internal::CaptureStderr();
    {
        // "sh" becomes $0 and the last element becomes $1. printf brackets $1, so a split or
        // stripped argument would show. The expected text keeps the blanks, the quotes, $HOME and
        // the semicolon literally. So each element reaches the helper as exactly one argument, and
        // no shell expands it first.
        auto helper = ProcessHandle::Launch({"/bin/sh", "-c", "printf '[%s]' \"$1\"", "sh", "a b \"c\" $HOME;"});
        ASSERT_TRUE(helper);
        EXPECT_TRUE(qjtest::WaitUntil([&] { return !helper->IsRunning(); }, 5000));
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[a b \"c\" $HOME;]"), std::string::npos) << err;
}

TEST_F(HelperTest, HelperInheritsNoDescriptorOfTheProgram) {
    // ASSERT_GE 3 makes sure this is not one of the standard streams, which the helper is meant to
    // inherit.
    int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC, like a library's socket
    ASSERT_GE(leaked, 3);
    ::testing::internal::CaptureStderr();
    {
        // Inside the helper, the probe looks for that descriptor number under /proc/self/fd.
        // "clean" means the descriptor was not open in the helper.
        std::string probe = "[ -e /proc/self/fd/" + std::to_string(leaked) + " ] && echo leaked || echo clean";
        auto helper = ProcessHandle::Launch({"/bin/sh", "-c", probe});
        ASSERT_TRUE(helper);
        EXPECT_TRUE(qjtest::WaitUntil([&] { return !helper->IsRunning(); }, 5000));
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    // Closed only after the helper has ended, so the number stays taken in this process while the
    // probe runs.
    close(leaked);
    EXPECT_NE(err.find("clean"), std::string::npos) << err;
}

TEST_F(HelperTest, MissingProgramGivesNothing) {
    // A path that does not exist and an empty argument vector both make Launch return an empty
    // handle.
    EXPECT_FALSE(ProcessHandle::Launch({folder_.path() + "/no_such_helper", "x"}));
    EXPECT_FALSE(ProcessHandle::Launch({}));
}

// One stuck-helper parameter. name becomes the test-name suffix, and argv is launched as given.
struct StuckCase {
    const char* name;
    std::vector<std::string> argv;
};

class StuckHelperTest : public HelperTest, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckHelperTest, IsEndedAfterABoundedWait) {
    auto helper = ProcessHandle::Launch(GetParam().argv);
    ASSERT_TRUE(helper);
    // The pid is kept because the handle is gone after reset, and kill below still needs it.
    int pid = helper->Pid();
    // Both end up in sleep, the second after it set its trap.
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            // Reads /proc/PID/exe until it names sleep. The plain case matches at once. The shell
            // case matches only after its exec, which comes after the trap, so SIGTERM is already
            // ignored when teardown begins. readlink writes no terminator, hence the zeroed buffer
            // and the explicit length n.
            char exe[256] = {};
            const std::string link = "/proc/" + std::to_string(pid) + "/exe";
            const ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
            return n > 0 && std::string(exe, static_cast<size_t>(n)).find("sleep") != std::string::npos;
        },
        5000));
    // Shortens the wait the handle allows the helper when it is destroyed.
    helper->SetExitTimeout(200);
    auto start = Clock::now();
    // Destroying the handle must end the helper, even one that ignores SIGTERM, well within 10
    // seconds. kill(pid, 0) also succeeds for an unreaped child, so a nonzero result shows the
    // process is ended and reaped.
    helper.reset();
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_NE(kill(pid, 0), 0) << "the helper is still there";
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, StuckHelperTest,
    ::testing::Values(StuckCase{"sleeps_forever", {"/bin/sleep", "1000"}},
                      StuckCase{"ignores_sigterm", {"/bin/sh", "-c", "trap '' TERM; exec /bin/sleep 1000"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Relay driver --------------------------------------------------------------------

struct SdpRecorder : PionBroadcastProcessCallback {
    // One (id, sdp) pair per OnSdp call, in arrival order.
    std::vector<std::pair<uint32_t, std::string>> answers;
    void OnSdp(uint32_t id, std::string sdp) override { answers.emplace_back(id, std::move(sdp)); }
};

// With the helper's delay set, both Sends happen before the channel is up, so both messages stay
// queued. The count of 2 shows this.
TEST_F(HelperTest, RelayOffersQueuedBeforeConnectGoOutInOrderOnePerPoll) {
    setenv("QJ_FAKE_HELPER_MODE", "relay", 1);
    setenv("QJ_FAKE_HELPER_DELAY_MS", "1200", 1);
    SdpRecorder recorder;
    ::testing::internal::CaptureStderr();
    auto relay = PionBroadcastProcess::Create(QJ_FAKE_HELPER, &recorder);
    ASSERT_TRUE(relay);
    relay->Send(BroadcasterMessage::WriteSdp(5, "offer", "viewer-five"));
    relay->Send(BroadcasterMessage::WriteSdp(0, "offer", "push-stream"));
    EXPECT_EQ(relay->QueuedCount(), 2u);

    auto start = Clock::now();
    // Polls in 20-unit steps until two answers arrive or 20 seconds pass. A false Poll fails at
    // once. Comparing the queue length before and after each call shows that no Poll sends more
    // than one queued message.
    while (recorder.answers.size() < 2 && SecondsSince(start) < 20) {
        size_t before = relay->QueuedCount();
        ASSERT_TRUE(relay->Poll(20));
        EXPECT_LE(before - relay->QueuedCount(), 1u);
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(recorder.answers.size(), 2u) << err;
    // Answers come back in send order, id 5 before id 0. The scripted helper answers each one with
    // "answer:" followed by the offer's sdp text.
    EXPECT_EQ(recorder.answers[0], std::make_pair(5u, std::string("answer:viewer-five")));
    EXPECT_EQ(recorder.answers[1], std::make_pair(0u, std::string("answer:push-stream")));
    EXPECT_NE(err.find("broadcaster pipe name: qjscreenshare_pion_pipe"), std::string::npos);
    // The scripted helper also sends a message that is not JSON. The driver logs it, yet every
    // Poll in the loop still returned true.
    EXPECT_NE(err.find("parse pion message failed"), std::string::npos) << "the non-JSON message was not logged";
}

TEST_F(HelperTest, KilledRelayMakesTheNextPollFail) {
    setenv("QJ_FAKE_HELPER_MODE", "relay", 1);
    SdpRecorder recorder;
    auto relay = PionBroadcastProcess::Create(QJ_FAKE_HELPER, &recorder);
    ASSERT_TRUE(relay);
    relay->Send(BroadcasterMessage::WriteSdp(0, "offer", "x"));
    auto start = Clock::now();
    while (recorder.answers.empty() && SecondsSince(start) < 20) ASSERT_TRUE(relay->Poll(20));
    ASSERT_EQ(recorder.answers.size(), 1u);

    // SIGKILL cannot be caught, so the helper's end of the pipe closes with no farewell message.
    ASSERT_EQ(kill(relay->HelperPid(), SIGKILL), 0);
    ::testing::internal::CaptureStderr();
    bool alive = true;
    // At most 200 polls; the loop stops at the first false.
    for (int i = 0; i < 200 && alive; ++i) alive = relay->Poll(20);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(alive);
    // The log line is matched together with its trailing newline.
    EXPECT_NE(err.find("broadcaster pipe client closed\n"), std::string::npos) << err;
}

TEST_F(HelperTest, RelayInAFolderWithBlanksStarts) {
    // Folder with a blank in its name, under the test folder. cp gets both paths in single quotes,
    // so the blank survives the shell.
    std::string dir = folder_.path() + "/program folder";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string copy = dir + "/relaycast_win";
    std::string cmd = std::string("cp '") + QJ_FAKE_HELPER + "' '" + copy + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    setenv("QJ_FAKE_HELPER_MODE", "relay", 1);
    SdpRecorder recorder;
    // Create must start a helper whose path contains a blank; the answer for id 3 proves it ran.
    auto relay = PionBroadcastProcess::Create(copy, &recorder);
    ASSERT_TRUE(relay);
    relay->Send(BroadcasterMessage::WriteSdp(3, "offer", "y"));
    auto start = Clock::now();
    while (recorder.answers.empty() && SecondsSince(start) < 20) ASSERT_TRUE(relay->Poll(20));
    ASSERT_EQ(recorder.answers.size(), 1u);
    EXPECT_EQ(recorder.answers[0].first, 3u);
}

TEST_F(HelperTest, RelayThatCannotStartGivesNothing) {
    SdpRecorder recorder;
    ::testing::internal::CaptureStderr();
    // The parent folder does not exist, so the start fails. Create returns an empty pointer and
    // logs the failure.
    auto relay = PionBroadcastProcess::Create(folder_.path() + "/missing/relaycast_win", &recorder);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(relay);
    EXPECT_NE(err.find("start broadcaster failed"), std::string::npos) << err;
}

// --- File-server driver --------------------------------------------------------------

struct TransportRecorder : TransportProcessCallback {
    // Each OnFileReady call is flattened to "user|task|path"; the fourth argument is not recorded.
    std::vector<std::string> ready;
    std::vector<std::pair<std::string, int>> progress;
    void OnFileReady(uint32_t userId, std::string taskId, std::string path, std::string) override {
        ready.push_back(std::to_string(userId) + "|" + taskId + "|" + path);
    }
    void OnProgress(std::string taskId, int percent) override { progress.emplace_back(std::move(taskId), percent); }
};

// Port reads 0 until the helper reports one. A task added while the helper is not yet connected is
// held, so PendingCount is 1.
TEST_F(HelperTest, TaskAddedBeforeTheFileServerConnectsWaitsAndIsServed) {
    setenv("QJ_FAKE_HELPER_MODE", "transport", 1);
    setenv("QJ_FAKE_HELPER_DELAY_MS", "1200", 1);
    TransportRecorder recorder;
    ::testing::internal::CaptureStderr();
    auto files = TransportProcess::Create(QJ_FAKE_HELPER, &recorder);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->Port(), 0u);
    files->AddTask(4, "task-1", "/srv/a.txt", "127.0.0.1");
    EXPECT_EQ(files->PendingCount(), 1u);

    auto start = Clock::now();
    // Loops until two progress reports arrive and the port is 40001, bounded by 20 seconds. The
    // scripted helper reports more than one port, and the last report is the one kept.
    while ((recorder.progress.size() < 2 || files->Port() != 40001) && SecondsSince(start) < 20) {
        ASSERT_TRUE(files->Poll(20));
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    // Once connected, the held task was sent and the pending list is empty. The helper's message
    // that does not parse is logged.
    EXPECT_EQ(files->PendingCount(), 0u);
    EXPECT_EQ(files->Port(), 40001u) << "the later port report wins";
    EXPECT_EQ(recorder.ready, std::vector<std::string>{"4|task-1|/srv/a.txt"});
    EXPECT_EQ(recorder.progress, (std::vector<std::pair<std::string, int>>{{"task-1", 50}, {"task-1", 100}}));
    EXPECT_NE(err.find("parse transport message failed, error: "), std::string::npos) << err;
}

}  // namespace

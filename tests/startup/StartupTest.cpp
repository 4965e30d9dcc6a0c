#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "QjVersion.h"
#include "TestProcess.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <dirent.h>

namespace {

const std::string kProbe = std::string(QJ_TESTS_BIN_DIR) + "/startup_probe";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ProcessAlive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

// Each test runs probes of the real start-up sequence (offscreen, so no
// display is needed) with a private settings folder.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Create("startup-test"));
        runLog_ = dir_.path() + "/runs.log";
        settingsFile_ = dir_.path() + "/QJScreenShare.conf";  // named after the program's own name
        // The probe inherits this process's environment.
        setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QJ_PROBE_RUNLOG", runLog_.c_str(), 1);
    }

    void TearDown() override {
        for (pid_t pid : RunPids())
            if (ProcessAlive(pid))
                kill(pid, SIGKILL);
        unsetenv("QJ_PROBE_RUNLOG");
        ASSERT_TRUE(dir_.Remove());
    }

    // Processes running now with this test's run log in their environment: the probes it
    // started and any copy they started in turn.
    std::vector<pid_t> ProbesRunning() {
        std::vector<pid_t> pids;
        const std::string mark = "QJ_PROBE_RUNLOG=" + runLog_ + std::string(1, '\0');
        DIR* proc = opendir("/proc");
        if (!proc) return pids;
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
            if (pid <= 0) continue;
            if (ReadFile("/proc/" + std::string(entry->d_name) + "/environ").find(mark) != std::string::npos)
                pids.push_back(pid);
        }
        closedir(proc);
        return pids;
    }

    std::vector<pid_t> RunPids() {
        std::vector<pid_t> pids;
        std::istringstream in(ReadFile(runLog_));
        for (long pid; in >> pid;)
            pids.push_back(static_cast<pid_t>(pid));
        return pids;
    }

    // Starts a probe and reads its report up to "ready".
    std::map<std::string, std::string> StartPrimary(qjtest::TestProcess& probe) {
        std::map<std::string, std::string> report;
        EXPECT_TRUE(probe.Start({kProbe}));
        std::string line;
        while (probe.ReadLine(line, 20000)) {
            if (line == "ready")
                return report;
            size_t space = line.find(' ');
            std::string head = line.substr(0, space);
            std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
            if (head == "config") {
                size_t eq = rest.find('=');
                report["config." + rest.substr(0, eq)] = rest.substr(eq + 1);
            } else {
                report[head] = rest;
            }
        }
        ADD_FAILURE() << "probe did not become ready";
        return report;
    }

    static int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status; }

    qjtest::TempDir dir_;
    std::string runLog_;
    std::string settingsFile_;
};

TEST_F(StartupTest, PrimaryHoldsIdentityConfigurationAndCLocale) {
    // A German system locale would write "1.234.567,5".
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    qjtest::TestProcess probe;
    auto report = StartPrimary(probe);
    unsetenv("LC_ALL");
    unsetenv("LANG");

    EXPECT_EQ(report["identity"],
              "name=QJScreenShare version=" QJ_VERSION " date=" QJ_RELEASE_DATE
              " website=https://www.qjscreenshare.example");
    const std::string host = report["config.host"];
    EXPECT_EQ(host.compare(0, 13, "text:https://"), 0) << host;
    EXPECT_EQ(host.substr(host.size() - 6), "/goapi") << host;
    EXPECT_EQ(report["config.channel_id"], "int:0");
    EXPECT_EQ(report["config.product_type"], "int:17000");
    EXPECT_EQ(report["config.release"], "bool:true");
    EXPECT_EQ(report["config.theme_color"], "text:#22B591");
    EXPECT_EQ(report["config.user_version_check"], "bool:true");
    EXPECT_EQ(report["locale"], "1234567.5 -1234567");
    EXPECT_EQ(report["stylesheet"], "QPushButton{outline: none;}");

    ASSERT_TRUE(probe.WriteLine("exit 0"));
    EXPECT_EQ(ExitCode(probe.Wait(20000)), 0);
}

TEST_F(StartupTest, SettingsAreLoadedAndWrittenBackAtExit) {
    {
        std::ofstream out(settingsFile_);
        out << "Video.Bitrate=1500000\nAudio.Source=3\nVideo.CaptureCursor=0\nQJScreen.save.path=\nother=kept\n";
    }
    qjtest::TestProcess probe;
    auto report = StartPrimary(probe);
    EXPECT_EQ(report["settings"], "bitrate=1500000 audio=3 cursor=0 savepath=" + std::string(getenv("HOME")));

    ASSERT_TRUE(probe.WriteLine("set-bitrate"));
    ASSERT_TRUE(probe.WriteLine("exit 0"));
    EXPECT_EQ(ExitCode(probe.Wait(20000)), 0);

    const std::string stored = ReadFile(settingsFile_);
    for (const char* line : {"Video.Bitrate=3000000\n", "Audio.Source=3\n", "Video.CaptureCursor=0\n",
                                    "other=kept\n"})
        EXPECT_NE(stored.find(line), std::string::npos) << line << "in\n" << stored;
    EXPECT_NE(stored.find("QJScreen.save.path=" + std::string(getenv("HOME")) + "\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("Video.OpenGL="), std::string::npos) << stored;
}

struct ExitCase {
    int loopCode;
    int processCode;
    bool restarted;
};

class StartupExitTest : public StartupTest, public ::testing::WithParamInterface<ExitCase> {};

// Exit code 1000 of the event loop starts a fresh copy and ends with 0; any
// other code is the process's exit code and starts nothing.
TEST_P(StartupExitTest, LoopCodeDecidesExitAndRestart) {
    const ExitCase c = GetParam();
    qjtest::TestProcess probe;
    StartPrimary(probe);
    ASSERT_TRUE(probe.WriteLine("exit " + std::to_string(c.loopCode)));
    EXPECT_EQ(ExitCode(probe.Wait(20000)), c.processCode);

    // A copy is started before the old one ends: what runs now, with the copies that
    // already logged themselves and ended (a short run on an idle machine), is all
    // there will be.
    const size_t running = ProbesRunning().size();
    if (c.restarted)
        EXPECT_TRUE(running == 1u || (running == 0u && RunPids().size() >= 2))
            << "copies started: " << running << " running, " << RunPids().size() << " runs logged";
    else
        EXPECT_EQ(running, 0u) << "copies started";
    // A restarted copy logs itself as a new primary run, then ends by itself.
    if (c.restarted) qjtest::WaitUntil([&] { return RunPids().size() >= 2; }, 20000);
    std::vector<pid_t> runs = RunPids();
    ASSERT_EQ(runs.size(), c.restarted ? 2u : 1u);
    if (c.restarted) {
        EXPECT_NE(runs[1], runs[0]);
        EXPECT_TRUE(qjtest::WaitUntil([&] { return !ProcessAlive(runs[1]); }, 20000));
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, StartupExitTest,
                         ::testing::Values(ExitCase{1000, 0, true}, ExitCase{0, 0, false},
                                           ExitCase{3, 3, false}));

// A second start hands "show" to the running instance and ends with 0,
// without touching the settings the first one loaded.
TEST_F(StartupTest, LaterInstanceSendsShowAndLeavesSettingsAlone) {
    {
        std::ofstream out(settingsFile_);
        // Every value the first instance reads (the home page's share name and the
        // sign-in keys too) is present, as the settings file writes it: whenever the first
        // instance stores its settings, the file stays as it is.
        out << "# corelink settings 1\nVideo.Bitrate=1500000\nVideo.OpenGL=0\naccount=\nkeyauto=0\npassword=\n"
               "share.name=class\n";
    }
    qjtest::TestProcess first;
    StartPrimary(first);
    const std::string before = ReadFile(settingsFile_);

    unsetenv("QJ_PROBE_RUNLOG");
    qjtest::TestProcess second;
    ASSERT_TRUE(second.Start({kProbe}));
    EXPECT_EQ(ExitCode(second.Wait(20000)), 0);
    setenv("QJ_PROBE_RUNLOG", runLog_.c_str(), 1);
    std::string line;
    EXPECT_TRUE(second.ReadLine(line, 1000) == false || line.compare(0, 7, "primary") != 0) << line;

    std::string rest;
    EXPECT_TRUE(first.WaitForPrefix("message ", rest, 20000));
    EXPECT_EQ(rest, "show");
    EXPECT_EQ(ReadFile(settingsFile_), before);

    ASSERT_TRUE(first.WriteLine("exit 0"));
    EXPECT_EQ(ExitCode(first.Wait(20000)), 0);
}

TEST_F(StartupTest, TerminationSignalEndsTheLoopCleanly) {
    qjtest::TestProcess probe;
    StartPrimary(probe);
    probe.Kill(SIGTERM);
    EXPECT_EQ(ExitCode(probe.Wait(20000)), 0);
    EXPECT_NE(ReadFile(settingsFile_).find("Video.Bitrate=2000000\n"), std::string::npos);
}

// The shipped program itself: it starts as the primary, loads its settings,
// hands a second start's "show" over, and a termination request ends it
// cleanly with its settings on disk.
TEST_F(StartupTest, ProgramRunsAndEndsCleanly) {
    const std::string program = std::string(QJ_PROGRAM_DIR) + "/QJScreenShare";
    qjtest::TestProcess first;
    ASSERT_TRUE(first.Start({program}));
    // The first event-loop turn records whether OpenGL is available.
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] { return ReadFile(settingsFile_).find("Video.OpenGL=") != std::string::npos; }, 20000));

    qjtest::TestProcess second;
    ASSERT_TRUE(second.Start({program}));
    EXPECT_EQ(ExitCode(second.Wait(20000)), 0);
    EXPECT_TRUE(ProcessAlive(first.Pid()));

    first.Kill(SIGTERM);
    EXPECT_EQ(ExitCode(first.Wait(20000)), 0);
    const std::string stored = ReadFile(settingsFile_);
    for (const char* key : {"QJScreen.save.path=", "Video.Bitrate=2000000\n", "Audio.Source=0\n",
                            "Video.CaptureCursor=1\n"})
        EXPECT_NE(stored.find(key), std::string::npos) << key << " in\n" << stored;
}

// On the test display OpenGL is Mesa's llvmpipe, a rasteriser on the CPU: the program's
// first run picks the software view. A choice already stored, either way, is kept.
TEST_F(StartupTest, TheFirstRunPicksTheSoftwareViewUnderASoftwareRasteriserAndKeepsAChoice) {
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "needs the test display (scripts/with-test-env)";
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const std::string program = std::string(QJ_PROGRAM_DIR) + "/QJScreenShare";
    for (const char* stored : {"", "Video.OpenGL=1\n", "Video.OpenGL=0\n"}) {
        std::ofstream(settingsFile_, std::ios::trunc) << stored;
        qjtest::TestProcess run;
        ASSERT_TRUE(run.Start({program}));
        // Running: the home page has stored the share name it shows.
        ASSERT_TRUE(qjtest::WaitUntil(
            [&] { return ReadFile(settingsFile_).find("share.name=") != std::string::npos; }, 20000));
        run.Kill(SIGTERM);
        EXPECT_EQ(ExitCode(run.Wait(20000)), 0);
        const std::string expected = *stored ? std::string(stored) : std::string("Video.OpenGL=0\n");
        EXPECT_NE(ReadFile(settingsFile_).find(expected), std::string::npos)
            << "stored before: \"" << stored << "\"; now:\n" << ReadFile(settingsFile_);
    }
}

}  // namespace

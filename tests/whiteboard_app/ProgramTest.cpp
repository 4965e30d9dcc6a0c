// The real QJWhiteBoardSS program under the test X server: start-up, the
// single-instance knock, the INI defaults and the end when the block goes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QSettings>
#include <QString>

#include <cstdlib>
#include <string>

#include "MarkerBlock.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "WaitUntil.h"

namespace {

const std::string kProgram = std::string(QJ_PROGRAM_DIR) + "/QJWhiteBoardSS";

bool BoardVisible() {
    return std::system("xdotool search --onlyvisible --name '^画板$' >/dev/null 2>&1") == 0;
}

bool ExitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config_.Create("qj-whiteboard-app"));
        // Set here rather than handed to the child: the child's copy of our
        // environment comes first and would win over an added entry.
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        // The boards of this test meet in a folder of their own, never in blocks that
        // boards of earlier tests (one of them killed) left behind.
        ASSERT_TRUE(pipes_.Create("qj-whiteboard-pipes"));
        setenv("QJ_PIPE_DIR", pipes_.path().c_str(), 1);
    }

    std::string IniPath() const { return config_.path() + "/QJWhiteBoardSS/QJWhiteBoardSS.ini"; }

    bool StartBoard(qjtest::TestProcess& process) {
        return process.Start({kProgram, "--from-share"});
    }

    qjtest::TempDir config_;
    qjtest::TempDir pipes_;
};

TEST_F(ProgramTest, RunsWhileMarkerHoldsAndEndsWithZeroWhenBlockGoes) {
    MarkerBlock block;
    ASSERT_TRUE(block.Create(kLaunchMarkerText));
    qjtest::TestProcess board;
    ASSERT_TRUE(StartBoard(board));
    ASSERT_TRUE(qjtest::WaitUntil(BoardVisible, 15000)) << "board window never appeared";

    // First start with no INI file writes every default.
    QSettings ini(QString::fromStdString(IniPath()), QSettings::IniFormat);
    EXPECT_EQ(ini.value("timer").toString(), "Ctrl+M");
    EXPECT_EQ(ini.value("zoom").toString(), "Ctrl+B");
    EXPECT_EQ(ini.value("screen").toString(), "Alt+S");
    EXPECT_FALSE(ini.value("cutdirectory").toString().isEmpty());
    EXPECT_EQ(ini.value("picformat").toString(), "PNG");

    // A second start only knocks and leaves at once with 0.
    qjtest::TestProcess second;
    ASSERT_TRUE(StartBoard(second));
    EXPECT_TRUE(ExitedWith(second.Wait(10000), 0));
    EXPECT_EQ(board.Wait(1500), -1) << "the first board must keep running";
    EXPECT_TRUE(BoardVisible());

    block.Remove();
    EXPECT_TRUE(ExitedWith(board.Wait(8000), 0)) << "board must end by itself once the block is gone";
}

struct EndCase {
    const char* name;
    bool createBlock;
    std::string text;
};

class ProgramEndsWhenMarkerWrong : public ProgramTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ProgramEndsWhenMarkerWrong, ExitsWithZeroWithinSeconds) {
    MarkerBlock block;
    if (GetParam().createBlock) {
        ASSERT_TRUE(block.Create(GetParam().text));
    }
    qjtest::TestProcess board;
    ASSERT_TRUE(StartBoard(board));
    EXPECT_TRUE(ExitedWith(board.Wait(10000), 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramEndsWhenMarkerWrong,
                         ::testing::Values(EndCase{"NoBlock", false, ""}, EndCase{"Empty", true, ""},
                                           EndCase{"Other", true, "ABCD"},
                                           EndCase{"Longer", true, std::string(kLaunchMarkerText) + "X"}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, KeepsHotKeysAlreadyInIniFile) {
    QSettings pre(QString::fromStdString(IniPath()), QSettings::IniFormat);
    pre.setValue("zoom", "Ctrl+Shift+Q");
    pre.setValue("cutdirectory", "/srv/shots");
    pre.sync();
    ASSERT_EQ(pre.status(), QSettings::NoError);

    MarkerBlock block;
    ASSERT_TRUE(block.Create(kLaunchMarkerText));
    qjtest::TestProcess board;
    ASSERT_TRUE(StartBoard(board));
    ASSERT_TRUE(qjtest::WaitUntil(BoardVisible, 15000));
    QSettings ini(QString::fromStdString(IniPath()), QSettings::IniFormat);
    EXPECT_EQ(ini.value("zoom").toString(), "Ctrl+Shift+Q");
    EXPECT_EQ(ini.value("cutdirectory").toString(), "/srv/shots");
    EXPECT_EQ(ini.value("timer").toString(), "Ctrl+M") << "missing keys still get their default";
    block.Remove();
    EXPECT_TRUE(ExitedWith(board.Wait(8000), 0));
}

}  // namespace

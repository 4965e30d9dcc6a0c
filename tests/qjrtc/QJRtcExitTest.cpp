// A process that ends while the library's loop thread still runs work whose caller
// stopped waiting (a teardown that timed out, behind webrtcbin's thread making a DTLS
// key): it must not end under that work, nor lose its exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TempDir.h"
#include "TestProcess.h"

TEST(QJRtcExit, AProgramEndsOnlyOnceWorkLeftOnTheLoopThreadHasFinished) {
    qjtest::TempDir dir;
    ASSERT_TRUE(dir.Create("qjrtc-exit"));
    const std::string marker = dir.path() + "/work-done";
    qjtest::TestProcess program;
    ASSERT_TRUE(program.Start({QJRTC_EXIT_DURING_WORK, marker, "1500"}));
    std::string line;
    ASSERT_TRUE(program.WaitForPrefix("finished in time: ", line, 30000));
    EXPECT_EQ(line, "0") << "the caller was meant to stop waiting";
    const int status = program.Wait(60000);
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 7);
    std::ifstream file(marker);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "key") << "the program ended before the work was done";
}

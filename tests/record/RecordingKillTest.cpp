// A recording whose host dies without warning (a crash, a power cut, the PC switched off)
// is not lost: everything up to its last second or two plays.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "RecordingHost.h"

namespace {

TEST(RecordingKill, AKilledHostsRecordingPlaysUpToItsLastSeconds) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test environment (scripts/with-test-env)";
    recordtest::RecordingHost host;
    // What matters is the file's end, not the pictures' size: a small screen keeps the
    // host quick on a machine a sanitizer slows.
    const std::string failure = host.Start(640, 360);
    ASSERT_TRUE(failure.empty()) << failure;
    const std::string file = host.StartRecording();
    ASSERT_FALSE(file.empty()) << "the recording did not start";

    // The lesson runs for ten seconds, then the host is gone at once.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    host.KillAll();

    const recordtest::Pictures pictures = recordtest::DecodedPictures(file);
    EXPECT_GE(pictures.lastSeconds, 8.0) << pictures.decoded << " pictures decode from " << file;
    EXPECT_GE(pictures.decoded, 20) << "a picture a second at the least";
}

}  // namespace

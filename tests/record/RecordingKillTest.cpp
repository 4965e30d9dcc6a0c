// A recording whose host dies without warning (a crash, a power cut, the PC switched off)
// is not lost: everything up to its last second plays, with sound and without, and a
// player finds nothing wrong with its time stamps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "RecordingHost.h"

namespace {

// The probe's sound source: the system's sound, whose blocks come as the pictures do, or
// none, where a track waiting for sound must not hold the pictures back.
class RecordingKill : public ::testing::TestWithParam<int> {};

TEST_P(RecordingKill, AKilledHostsRecordingPlaysUpToItsLastSecond) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test environment (scripts/with-test-env)";
    recordtest::RecordingHost host;
    recordtest::RecordingHost::Options options;
    options.audio = GetParam();
    // What matters is the file's end, not the pictures' size: a small screen keeps the
    // host quick on a machine a sanitizer slows.
    const std::string failure = host.Start(640, 360, options);
    ASSERT_TRUE(failure.empty()) << failure;
    const std::string file = host.StartRecording();
    ASSERT_FALSE(file.empty()) << "the recording did not start";

    // The lesson runs for twelve seconds, then the host is gone at once: the lesson's
    // length is the case's input, what the file keeps of it the result. The host tells
    // nothing of what it has captured, and waiting for the file to reach a length would
    // make what it keeps hold by construction: only the wall time measures the loss.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    host.KillAll();

    const recordtest::Pictures pictures = recordtest::DecodedPictures(file);
    std::printf("killed after 12 s: %d pictures play, the last at %.2f s\n", pictures.decoded, pictures.lastSeconds);
    EXPECT_GE(pictures.lastSeconds, 11.0) << pictures.decoded << " pictures decode from " << file;
    EXPECT_GE(pictures.decoded, 22) << "two pictures a second at the least";
    for (const std::string& warning : recordtest::TimeStampWarnings(file)) ADD_FAILURE() << warning;
}

INSTANTIATE_TEST_SUITE_P(Sound, RecordingKill, ::testing::Values(2, 0),
                         [](const auto& info) { return std::string(info.param ? "WithSound" : "WithoutSound"); });

}  // namespace

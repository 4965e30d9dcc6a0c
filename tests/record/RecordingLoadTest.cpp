// A share recorded on a machine with three times as many busy processes as cores: the
// sound and the pictures of the file last equally long, the file as long as the
// recording was, and a stop completes the file at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "BusyLoops.h"
#include "RecordingHost.h"
#include "SanitizerRuntime.h"

namespace {

// A minute: long enough for lost or late sound to add up to more than the bound.
constexpr int kRecordSeconds = 60;

TEST(RecordingUnderLoad, SoundAndPicturesLastAsLongAsTheRecording) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test environment (scripts/with-test-env)";
    recordtest::RecordingHost host;
    const std::string failure = host.Start(1280, 720);
    ASSERT_TRUE(failure.empty()) << failure;

    qjtest::BusyLoops loops(3 * qjtest::BusyLoops::Cores());
    const std::string file = host.StartRecording();
    ASSERT_FALSE(file.empty()) << "the recording did not start";
    const auto started = std::chrono::steady_clock::now();
    // The lesson's length is the case's input: the file is held against the wall time,
    // so no condition of the host's own can stand in for it.
    std::this_thread::sleep_for(std::chrono::seconds(kRecordSeconds));
    const auto stopAsked = std::chrono::steady_clock::now();
    const QJsonObject completed = host.StopRecording(30000);
    const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAsked).count();
    const double wallSeconds = std::chrono::duration<double>(stopAsked - started).count();
    ASSERT_FALSE(completed.isEmpty()) << "the recording did not complete";
    EXPECT_EQ(file, completed.value("path").toString().toStdString());
    std::printf("stop to a complete file: %.2f s\n", stopSeconds);
    EXPECT_LT(stopSeconds, 1.0 * qjtest::kSanitizerTimeScale) << "the file must be complete within a second of the stop";

    const recordtest::Tracks tracks = recordtest::TrackSeconds(file);
    std::printf("recorded %.1f s of wall time: pictures %.2f s, sound %.2f s\n", wallSeconds, tracks.video, tracks.audio);
    ASSERT_GT(tracks.video, 0) << file;
    ASSERT_GT(tracks.audio, 0) << file;
    EXPECT_LE(std::abs(tracks.audio - tracks.video), 0.5) << "sound and pictures must last equally long";
    // The file starts with the first picture after the start was asked for and ends at the
    // stop: a little shorter than the wall time between the two asks.
    EXPECT_NEAR(wallSeconds - 0.5, tracks.video, 1.0);
}

}  // namespace

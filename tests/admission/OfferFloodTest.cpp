// A member that floods the host with offers, each of which would cost the relay a new
// session for it: through the real programs (qj-host-probe sharing busy content, its
// relay, a watching qj-viewer-probe), the flooder is let go with 1008 after the offers
// its allowance holds, and the watching member keeps the picture rate it had.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "MeetingProtocol.h"
#include "ProbeProcess.h"
#include "RawViewer.h"
#include "SanitizerRuntime.h"
#include "SessionTestSupport.h"
#include "TempDir.h"
// Xlib's macros last: they clash with Qt's names.
#include "ScreenContent.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Program(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

TEST(OfferFlood, TheFlooderIsLetGoAndAnotherMemberKeepsItsPictureRate) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (run under scripts/with-test-env)";
    qjtest::TempDir work;
    ASSERT_TRUE(work.Create("qj-offer-flood"));
    e2e::ScreenContent busy(0, 0, 640, 360, e2e::ScreenContent::Motion::kBusy);
    ASSERT_TRUE(busy.Start());
    e2e::ProbeProcess host;
    ASSERT_TRUE(host.Start({Program("qj-host-probe"), "--name", "flood", "--source", "rect:0,0,640,360", "--bitrate",
                            "1000000", "--max-viewers", "5"},
                           {"QJ_PIPE_DIR=" + work.path()}));
    std::string port;
    ASSERT_TRUE(host.WaitLinePrefix("port=", &port, 30000 * qjtest::kSanitizerTimeScale));

    // The watcher stays until it is told to go, once the seconds it is judged on have
    // passed: its first picture may take most of its time under a sanitizer's slow-down,
    // and a fixed span counted from its join would end before the flood's.
    const int watchSeconds = 600;
    e2e::ProbeProcess watcher;
    ASSERT_TRUE(watcher.Start({Program("qj-viewer-probe"), "--host", "127.0.0.1", "--port", port, "--name", "watcher",
                               "--seconds", std::to_string(watchSeconds)},
                              {"QJ_PIPE_DIR=" + work.path()}));
    const QJsonObject first = watcher.WaitEvent("first_picture", 30000 * qjtest::kSanitizerTimeScale);
    ASSERT_FALSE(first.isEmpty()) << "the watcher shows no picture";
    const auto firstSeen = Clock::now();
    // Seconds since the watcher's first picture, where its count of pictures per second
    // starts (a slow build shows it many seconds after the join). Ours lag its own (its
    // events are read late).
    const auto watcherSecond = [&](Clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - firstSeen).count() / 1000.0;
    };
    // The watcher's rate settles before the flood: four whole seconds after its catch-up,
    // so that the median is not the higher of two (a stall and the second that made up
    // for it, seen on a busy machine as 10 and 26 pictures of a 20 a second stream).
    watcher.Poll(6500);

    qjtest::RawViewer flooder;
    ASSERT_TRUE(flooder.Join(std::stoi(port), sessiontest::Base64("flooder").toStdString(), "127.0.0.2"));
    ASSERT_TRUE(flooder.Send(qjtest::RawViewer::Message(MeetingProtocol::kPlayAddress)));
    const std::string offer =
        qjtest::RawViewer::Message(MeetingProtocol::kSdp, QJsonDocument(QJsonObject{{"type", "offer"}, {"sdp", sessiontest::kOfferThatNeverConnects}})
                                                              .toJson(QJsonDocument::Compact)
                                                              .toStdString());
    const auto floodStart = Clock::now();
    // 200 offers a second, until the host lets the flooder go (or 3 s pass).
    int sent = 0;
    int code = -1;
    while (code == -1 && Clock::now() - floodStart < std::chrono::seconds(3)) {
        if (!flooder.SendNow(offer)) break;
        ++sent;
        code = flooder.WaitClosed(5);
    }
    if (code == -1) code = flooder.WaitClosed(2000);
    const double floodSecond = watcherSecond(floodStart);
    std::printf("flooder: %d offers sent, closed with %d after %lld ms\n", sent, code,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - floodStart).count()));
    EXPECT_EQ(code, MeetingProtocol::kClosePolicy);

    // The flood's second and the three after it, whole (the one the watcher ends in is cut
    // short): as our count lags, the watcher has passed them when we think it has.
    const double lastJudged = int(floodSecond) + 5 + 0.5;
    while (watcherSecond(Clock::now()) < lastJudged && !watcher.Exited())
        watcher.Poll(static_cast<int>((lastJudged - watcherSecond(Clock::now())) * 1000) + 1);
    watcher.Signal(SIGTERM);
    const QJsonObject summary = watcher.WaitEvent("summary", 20000 * qjtest::kSanitizerTimeScale);
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_EQ(summary.value("close_code").toInt(), 0) << "the watcher lost its place";
    // Whole seconds from the watcher's first picture: those after its first two (the
    // catch-up) and before the flood, against the flood's and the three after it.
    const QJsonArray perSecond = summary.value("pictures_per_second").toArray();
    std::vector<double> before, during;
    std::string shown;
    for (int s = 0; s < perSecond.size(); ++s) {
        const double count = perSecond[s].toDouble();
        shown += std::to_string(int(count)) + " ";
        const int floodIndex = int(floodSecond);
        if (s >= 2 && s < floodIndex) before.push_back(count);
        if (s >= floodIndex && s <= floodIndex + 3) during.push_back(count);
    }
    std::printf("watcher's pictures per second: %s(the flood began in second %.1f)\n", shown.c_str(), floodSecond);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(during.empty());
    const double usual = Median(before);
    const double lowest = *std::min_element(during.begin(), during.end());
    std::printf("watcher: %.0f pictures per second before the flood, at least %.0f during and after it\n", usual, lowest);
    EXPECT_GE(lowest, 0.9 * usual) << "the flood cost the watcher its pictures";
}

}  // namespace

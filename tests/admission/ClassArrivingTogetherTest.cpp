// A class arriving together after the bell, all from one address, at a host held to half
// a core: sockets from that address that join and never play already hold all but one of
// its unproven places, and the pupils knock all at once. Every pupil gets in and shows a
// picture, none is refused for its network while the share has room, and the idle
// sockets are let go once their grace is over.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BusyLoops.h"
#include "MeetingHost.h"
#include "MeetingProtocol.h"
#include "ProbeProcess.h"
#include "SanitizerRuntime.h"
#include "TempDir.h"
#include "TestProcess.h"

namespace {

constexpr int kPupils = 20;
// Sockets that never play holding all but one of the address's unproven places: the
// class starts through a single place, and gets in only if each pupil that plays brings
// the next ones in faster than one at a time.
constexpr int kIdleJoins = 20;
// Room for every one of them at once: only the address's bound can keep a pupil out.
constexpr int kPlaces = kPupils + kIdleJoins + 1;
static_assert(MeetingHost::UnprovenPerAddress(kPlaces) == kIdleJoins + 1,
              "the idle sockets must leave the class a single unproven place");

std::string Program(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

// The last core this test may run on: the host and its helpers share it with a busy loop
// and whatever else runs there.
int OneCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    int core = 0;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) core = i;
    return core;
}

TEST(ClassArrivingTogether, EveryPupilGetsInFromOneAddressWhileIdleSocketsAreLetGo) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (run under scripts/with-test-env)";
    qjtest::TempDir work;
    ASSERT_TRUE(work.Create("qj-class-together"));
    const std::vector<std::string> env = {"QJ_PIPE_DIR=" + work.path()};
    const int scale = qjtest::kSanitizerTimeScale;

    // A slow host: half a core at most, each pupil's start costs it a while.
    const int core = OneCore();
    qjtest::BusyLoops busy(1, core);
    e2e::ProbeProcess host;
    ASSERT_TRUE(host.Start({"/usr/bin/taskset", "-c", std::to_string(core), Program("qj-host-probe"), "--name",
                            "课间", "--source", "rect:0,0,320,180", "--bitrate", "500000", "--max-viewers",
                            std::to_string(kPlaces)},
                           env));
    std::string port;
    ASSERT_TRUE(host.WaitLinePrefix("port=", &port, 30000 * scale));

    // Sockets that join and never play take part of the address's unproven places first.
    qjtest::TestProcess idle;
    ASSERT_TRUE(idle.Start({"/usr/bin/python3", std::string(QJ_SOURCE_DIR) + "/tests/admission/idle_peers.py", "--host",
                            "127.0.0.1", "--port", port, "--count", std::to_string(kIdleJoins), "--join"},
                           env));
    std::string line;
    ASSERT_TRUE(idle.ReadLine(line, 10000 * scale));
    ASSERT_EQ(line, "open " + std::to_string(kIdleJoins));
    std::map<int, int> idleCodes;  // by index: the close code, once closed
    int idleJoined = 0;
    const auto readIdle = [&](int timeoutMs) {
        int index = 0, code = 0;
        if (!idle.ReadLine(line, timeoutMs)) return;
        if (std::sscanf(line.c_str(), "closed %d %d", &index, &code) == 2) idleCodes[index] = code;
        if (std::sscanf(line.c_str(), "joined %d", &index) == 1) ++idleJoined;
    };
    const auto idleDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20000 * scale);
    while (idleJoined < kIdleJoins && std::chrono::steady_clock::now() < idleDeadline) readIdle(500);
    ASSERT_EQ(idleJoined, kIdleJoins) << "the idle sockets did not all get their places";

    // The bell: the whole class at once.
    std::vector<std::unique_ptr<e2e::ProbeProcess>> pupils;
    for (int i = 0; i < kPupils; ++i) {
        pupils.push_back(std::make_unique<e2e::ProbeProcess>());
        ASSERT_TRUE(pupils.back()->Start({Program("qj-viewer-probe"), "--host", "127.0.0.1", "--port", port, "--name",
                                          "学生" + std::to_string(i + 1), "--seconds", "120"},
                                         env));
    }
    int withPicture = 0;
    for (int i = 0; i < kPupils; ++i) {
        const QJsonObject picture = pupils[size_t(i)]->WaitEvent(
            [](const QJsonObject& e) { return e.value("event") == "first_picture" || e.value("event") == "join_failed"; },
            60000 * scale);
        EXPECT_EQ(picture.value("event").toString(), "first_picture")
            << "pupil " << i + 1 << ": " << QJsonDocument(picture).toJson(QJsonDocument::Compact).constData();
        if (picture.value("event") != "first_picture") continue;
        ++withPicture;
        std::printf("pupil %d: first picture %d ms after its join\n", i + 1, picture.value("ms").toInt());
        host.Poll(0);
    }
    std::printf("pupils with a picture: %d of %d\n", withPicture, kPupils);

    // Every idle socket is let go once its grace is over; none holds its place longer.
    const auto letGoDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds((2 * MeetingHost::kPlayGraceMs + 20000) * scale);
    while (int(idleCodes.size()) < kIdleJoins && std::chrono::steady_clock::now() < letGoDeadline) {
        readIdle(500);
        host.Poll(0);
    }
    ASSERT_EQ(int(idleCodes.size()), kIdleJoins) << "idle sockets still held after their grace";
    for (const auto& closed : idleCodes)
        EXPECT_EQ(closed.second, MeetingProtocol::kClosePolicy) << "idle socket " << closed.first;

    // The pupils still play: nobody was let go with the idle sockets.
    for (int i = 0; i < kPupils; ++i) {
        pupils[size_t(i)]->Signal(SIGTERM);
        const QJsonObject summary = pupils[size_t(i)]->WaitEvent("summary", 20000 * scale);
        EXPECT_TRUE(summary.value("joined").toBool()) << "pupil " << i + 1;
        EXPECT_EQ(summary.value("close_code").toInt(), 0) << "pupil " << i + 1 << " was closed by the host";
    }
}

}  // namespace

// A class behind a classroom WiFi router: the real host (qj-host-probe with its relay and
// file server) on the school LAN, twelve real viewers behind a router that masquerades
// them all to its one address. Every pupil joins and shows a picture within a second of
// its join, and gets the file the teacher sends, byte for byte; meanwhile sockets from
// that same address that join and never play hold no more than the address's share of
// unproven places, are let go once their grace is over, and keep a pupil with an
// address of its own from nothing. Then what one PC behind that router may try to hold
// for good (attack programs written apart from the code, tests/admission/*.py): members
// that played once and then kept only their sockets, or their connection's consent
// checks, answering pings or not, give their places back within 50 s,
// and join attempts it keeps open, rejoining whenever they are dropped, keep none of its
// classmates out.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "LanLab.h"
#include "MeetingHost.h"
#include "MeetingProtocol.h"
#include "ProbeProcess.h"
#include "SanitizerRuntime.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using qjtest::LanLab;

constexpr int kPupils = 12;
// The program's own default for a share's places.
constexpr int kDefaultPlaces = 50;
constexpr int kFirstPictureLimitMs = 1000;
// More idle joins than the router's address may hold unproven.
constexpr int kIdleJoins = MeetingHost::UnprovenPerAddress(kDefaultPlaces) + 16;

std::string Program(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

// How many times slower than an idle machine this one runs now (other tests, builds): its
// load per core over the last minute, between 1 and 4. The first picture's second is an
// idle machine's; a busy CI machine gets its margin from this.
double BusyFactor() {
    double load = 0;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (getloadavg(&load, 1) != 1 || cores < 1) return 1;
    return std::min(4.0, std::max(1.0, load / double(cores)));
}

// argv run in the node with a /run of its own: no DNS-SD registration leaves the test.
std::vector<std::string> InNode(const LanLab::Node& node, const std::vector<std::string>& argv) {
    return node.EnterWithOwnRun(argv);
}

class ClassBehindNatTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (run under scripts/with-test-env)";
        const std::string why = LanLab::Unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(lab_.Start(), "");
        std::string error;
        host_ = lab_.AddNode("host", false, &error);
        ASSERT_NE(host_, nullptr) << error;
        lanPupil_ = lab_.AddNode("pupil", false, &error);
        ASSERT_NE(lanPupil_, nullptr) << error;
        wifi_ = lab_.AddNode("wifi", true, &error);
        ASSERT_NE(wifi_, nullptr) << error;
        ASSERT_TRUE(work_.Create("qj-class-nat"));
    }

    std::vector<std::string> Env() const {
        return {"QJ_LOOPBACK_ONLY=0", "QJ_TEST_ADMIT_ADAPTERS=lan0", "QJ_PIPE_DIR=" + work_.path(),
                "AVAHI_COMPAT_NOWARN=1"};
    }

    // The host on the school LAN with a share of `places` places.
    void StartHost(int places) {
        ASSERT_TRUE(hostProbe_.Start(InNode(*host_, {Program("qj-host-probe"), "--name", "三年级一班", "--source",
                                                     "rect:0,0,640,360", "--bitrate", "1000000", "--max-viewers",
                                                     std::to_string(places)}),
                                     Env()));
        ASSERT_TRUE(hostProbe_.WaitLinePrefix("port=", &port_, 30000 * qjtest::kSanitizerTimeScale));
    }

    // With a client id, as the application joins; without one, as a program that keeps none.
    e2e::ProbeProcess& StartViewer(const LanLab::Node& node, const std::string& name, const std::string& saveDir,
                                   const std::string& clientId = std::string()) {
        viewers_.push_back(std::make_unique<e2e::ProbeProcess>());
        std::vector<std::string> argv = {Program("qj-viewer-probe"), "--host", host_->address, "--port", port_, "--name",
                                         name, "--seconds", "300", "--save-dir", saveDir};
        if (!clientId.empty()) argv.insert(argv.end(), {"--client-id", clientId});
        EXPECT_TRUE(viewers_.back()->Start(InNode(node, argv), Env()));
        return *viewers_.back();
    }

    // The outcome of one command to the host probe (empty when none came).
    QJsonObject HostCommand(const QJsonObject& command) {
        const size_t from = hostProbe_.Events().size();
        if (!hostProbe_.Command(command)) return {};
        return hostProbe_.WaitEvent(
            [&](const QJsonObject& e) { return e.value("event") == "command" && e.value("cmd") == command.value("cmd"); },
            10000 * qjtest::kSanitizerTimeScale, from);
    }

    // How many members the host lists from this network.
    int MembersFrom(const std::string& network) {
        const QJsonArray users = HostCommand({{"cmd", "users"}}).value("users").toArray();
        int count = 0;
        for (const QJsonValue& user : users) count += user.toObject().value("network").toString().toStdString() == network;
        return count;
    }

    // The host's id for the member of this name.
    int MemberId(const std::string& name) {
        const QJsonObject joined = hostProbe_.WaitEvent(
            [&](const QJsonObject& e) { return e.value("event") == "joined" && e.value("name").toString().toStdString() == name; },
            20000);
        return joined.value("id").toInt(-1);
    }

    LanLab lab_;
    LanLab::Node* host_ = nullptr;
    LanLab::Node* lanPupil_ = nullptr;
    LanLab::Node* wifi_ = nullptr;
    qjtest::TempDir work_;
    e2e::ProbeProcess hostProbe_;
    std::string port_;
    std::vector<std::unique_ptr<e2e::ProbeProcess>> viewers_;
};

TEST_F(ClassBehindNatTest, EveryPupilJoinsPlaysAndGetsItsFileWhileIdleSocketsHoldOnlyTheirShare) {
    // The host's default settings: the program's number of places, nothing raised for
    // one address.
    ASSERT_NO_FATAL_FAILURE(StartHost(kDefaultPlaces));

    // The class arrives: a pupil every 300 ms, all from the router's address.
    const double busy = BusyFactor();
    const int limitMs = int(kFirstPictureLimitMs * qjtest::kSanitizerTimeScale * busy);
    std::printf("the first picture's limit: %d ms (the machine runs %.1fx slower than idle)\n", limitMs, busy);
    std::vector<e2e::ProbeProcess*> pupils;
    for (int i = 0; i < kPupils; ++i) {
        const std::string dir = work_.path() + "/pupil" + std::to_string(i);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        pupils.push_back(&StartViewer(*wifi_, "学生" + std::to_string(i + 1), dir));
        hostProbe_.Poll(300);
    }
    for (int i = 0; i < kPupils; ++i) {
        const QJsonObject picture = pupils[size_t(i)]->WaitEvent(
            [](const QJsonObject& e) { return e.value("event") == "first_picture" || e.value("event") == "join_failed"; },
            30000 * qjtest::kSanitizerTimeScale);
        ASSERT_EQ(picture.value("event").toString(), "first_picture")
            << "pupil " << i + 1 << ": " << QJsonDocument(picture).toJson(QJsonDocument::Compact).constData();
        const int ms = picture.value("ms").toInt();
        std::printf("pupil %d behind the router: first picture %d ms after its join\n", i + 1, ms);
        EXPECT_LE(ms, limitMs) << "pupil " << i + 1;
    }

    // Sockets from the same address that join and never play.
    auto idle = std::make_unique<qjtest::TestProcess>();
    ASSERT_TRUE(idle->Start(InNode(*wifi_, {"/usr/bin/python3", std::string(QJ_SOURCE_DIR) + "/tests/admission/idle_peers.py",
                                            "--host", host_->address, "--port", port_, "--count",
                                            std::to_string(kIdleJoins), "--join"}),
                            Env()));
    std::string line;
    ASSERT_TRUE(idle->ReadLine(line, 10000));
    ASSERT_EQ(line, "open " + std::to_string(kIdleJoins));

    // A pupil with an address of its own is not kept waiting by them.
    const std::string lanDir = work_.path() + "/lan-pupil";
    ASSERT_EQ(mkdir(lanDir.c_str(), 0700), 0);
    e2e::ProbeProcess& lanPupil = StartViewer(*lanPupil_, "自己的地址", lanDir);
    const QJsonObject lanPicture = lanPupil.WaitEvent("first_picture", 30000 * qjtest::kSanitizerTimeScale);
    ASSERT_FALSE(lanPicture.isEmpty()) << "the pupil on the LAN showed no picture";
    EXPECT_LE(lanPicture.value("ms").toInt(), limitMs);

    // Each idle socket ends: let go with 1008 once its grace is over if it got a place,
    // else refused for its network (or hung up, past what may wait).
    std::map<int, int> codes;
    int closed = 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds((MeetingHost::kPlayGraceMs + 20000) * qjtest::kSanitizerTimeScale);
    while (closed < kIdleJoins && std::chrono::steady_clock::now() < deadline) {
        int index = 0, code = 0;
        if (idle->ReadLine(line, 500) && std::sscanf(line.c_str(), "closed %d %d", &index, &code) == 2) {
            ++codes[code];
            ++closed;
        }
        hostProbe_.Poll(0);
    }
    std::printf("idle joins from the router's address: %d let go after the grace, %d refused for their network, %d hung up\n",
                codes[MeetingProtocol::kClosePolicy], codes[MeetingProtocol::kCloseNetworkBusy], codes[0]);
    EXPECT_EQ(closed, kIdleJoins) << "idle sockets still held after the grace";
    EXPECT_GT(codes[MeetingProtocol::kClosePolicy], 0);
    EXPECT_LE(codes[MeetingProtocol::kClosePolicy], MeetingHost::UnprovenPerAddress(kDefaultPlaces))
        << "the address held more unproven places than its share";
    EXPECT_EQ(codes[MeetingProtocol::kClosePolicy] + codes[MeetingProtocol::kCloseNetworkBusy] + codes[0], kIdleJoins);

    // The teacher sends a file to every pupil: each gets it whole.
    const std::string handout = work_.path() + "/讲义.bin";
    {
        std::string bytes(8u * 1024 * 1024 + 11, '\0');
        std::mt19937 random(5);
        for (char& c : bytes) c = char(random());
        QFile file(QString::fromStdString(handout));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), qint64(bytes.size()));
    }
    QJsonArray ids;
    for (int i = 0; i < kPupils; ++i) ids.append(MemberId("学生" + std::to_string(i + 1)));
    ids.append(MemberId("自己的地址"));
    ASSERT_TRUE(hostProbe_.Command({{"cmd", "send_file"}, {"user_ids", ids}, {"path", QString::fromStdString(handout)}}));
    QFile original(QString::fromStdString(handout));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray expected = original.readAll();
    int whole = 0;
    std::vector<e2e::ProbeProcess*> receivers = pupils;
    receivers.push_back(&lanPupil);
    for (size_t i = 0; i < receivers.size(); ++i) {
        const QJsonObject done = receivers[i]->WaitEvent(
            [](const QJsonObject& e) { return e.value("event") == "file_done" || e.value("event") == "file_failed"; },
            60000 * qjtest::kSanitizerTimeScale);
        QFile received(done.value("path").toString());
        const bool same = done.value("event") == "file_done" && received.open(QIODevice::ReadOnly) && received.readAll() == expected;
        EXPECT_TRUE(same) << "receiver " << i << ": " << QJsonDocument(done).toJson(QJsonDocument::Compact).constData();
        whole += same;
    }
    std::printf("pupils with the file byte for byte: %d of %zu\n", whole, receivers.size());

    // Every pupil is still in the share and still shows pictures.
    for (size_t i = 0; i < receivers.size(); ++i) {
        receivers[i]->Signal(SIGTERM);
        const QJsonObject summary = receivers[i]->WaitEvent("summary", 20000);
        EXPECT_TRUE(summary.value("joined").toBool()) << "receiver " << i;
        EXPECT_EQ(summary.value("close_code").toInt(), 0) << "receiver " << i << " was closed by the host";
        EXPECT_GT(summary.value("pictures").toInt(), 10) << "receiver " << i;
        std::printf("receiver %zu: %s\n", i, QJsonDocument(summary.value("timeline").toObject()).toJson(QJsonDocument::Compact).constData());
    }
}


// 30 members from the router's address join a share of 30 places, play once (ICE and
// DTLS with the relay) and then play no more: they go silent, keeping their sockets and
// answering pings; or they keep their connection's consent with a check every 4 s and
// send no report; or they do that and answer no ping either. The relay lets their media
// go after its silence limit and the host gives their places back (a socket that
// answers nothing goes by its hang-up), never before a pupil's whole link may have been
// down for 30 s and at the latest 50 s after they stopped playing; then a pupil from
// another network gets in and shows the picture within 5 s.
struct HoldCase {
    const char* name;
    std::vector<std::string> flags;
    bool answersPings;
};

class MembersThatStopPlayingTest : public ClassBehindNatTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(MembersThatStopPlayingTest, GiveTheirPlacesBack) {
    constexpr int kPlaces = 30;
    ASSERT_NO_FATAL_FAILURE(StartHost(kPlaces));

    qjtest::TestProcess peers;
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(QJ_SOURCE_DIR) + "/tests/admission/play_once_peers.py",
                                     "--host", host_->address, "--port", port_, "--count", std::to_string(kPlaces)};
    argv.insert(argv.end(), GetParam().flags.begin(), GetParam().flags.end());
    ASSERT_TRUE(peers.Start(InNode(*wifi_, argv), Env()));
    std::set<int> played;
    std::string line;
    while (peers.ReadLine(line, 60000 * qjtest::kSanitizerTimeScale) && line != "silent") {
        int index = 0;
        if (std::sscanf(line.c_str(), "played %d", &index) == 1) played.insert(index);
        hostProbe_.Poll(0);
    }
    ASSERT_EQ(line, "silent");
    ASSERT_EQ(int(played.size()), kPlaces) << "not every member played before going silent";
    const auto silent = std::chrono::steady_clock::now();
    const auto since = [&silent] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - silent).count();
    };

    // The host lets each of them go, at the earliest once the relay's silence limit has
    // passed (a pupil's 30 s outage keeps its place), at the latest 50 s on.
    std::map<int, int> codes;
    long long firstGoneMs = -1;
    int closed = 0;
    while (closed < kPlaces && since() < 50000) {
        int index = 0, code = 0;
        if (peers.ReadLine(line, 250) && std::sscanf(line.c_str(), "closed %d %d", &index, &code) == 2) {
            if (firstGoneMs < 0) firstGoneMs = since();
            ++codes[code];
            ++closed;
        }
        hostProbe_.Poll(0);
    }
    std::printf("members that stopped playing (%s): first let go %lld ms after, %d of %d let go within 50 s (%d with "
                "1008)\n",
                GetParam().name, firstGoneMs, closed, kPlaces, codes[MeetingProtocol::kClosePolicy]);
    EXPECT_EQ(closed, kPlaces) << "places still held by members that do not play";
    // One whose socket answers nothing is hung up without a word once its time is over.
    if (GetParam().answersPings) {
        EXPECT_EQ(codes[MeetingProtocol::kClosePolicy], closed);
        EXPECT_GE(firstGoneMs, 30000) << "a member silent for less than a pupil's outage may last lost its place";
    }

    // A pupil with an address of its own, 50 s after they went silent.
    while (since() < 50000) hostProbe_.Poll(int(std::min<long long>(250, 50000 - since())));
    const std::string dir = work_.path() + "/lan-pupil";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    e2e::ProbeProcess& pupil = StartViewer(*lanPupil_, "后来的学生", dir);
    const QJsonObject picture = pupil.WaitEvent(
        [](const QJsonObject& e) { return e.value("event") == "first_picture" || e.value("event") == "join_failed"; },
        30000 * qjtest::kSanitizerTimeScale);
    ASSERT_EQ(picture.value("event").toString(), "first_picture")
        << QJsonDocument(picture).toJson(QJsonDocument::Compact).constData();
    const int limitMs = int(5000 * qjtest::kSanitizerTimeScale * BusyFactor());
    std::printf("the pupil from another network: first picture %d ms after its join (limit %d ms)\n",
                picture.value("ms").toInt(), limitMs);
    EXPECT_LE(picture.value("ms").toInt(), limitMs);
    peers.CloseStdin();
}

INSTANTIATE_TEST_SUITE_P(
    Members, MembersThatStopPlayingTest,
    ::testing::Values(HoldCase{"FallSilent", {}, true}, HoldCase{"OnlyCheckTheirConnection", {"--checks"}, true},
                      HoldCase{"CheckAndAnswerNoPing", {"--checks", "--deaf"}, false}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

// One PC behind the router holds every place of a share of 30 with members that play
// on as headless viewers do, and brings each one back under a new name, without a client
// id, the moment it is removed (attack program written apart from the code,
// play_once_peers.py). A classmate behind the same router joined earlier and is away for
// a while. The teacher removes the router's address in one step: the PC's members go and
// stay out under whatever names they come back; a pupil from another network then shows
// the picture within 5 s of its join; the classmate comes back with its client id; and
// once the teacher lets the address in again, the PC's members are admitted again.
TEST_F(ClassBehindNatTest, OnePcHoldingEveryPlaceIsClearedInOneStepWhileItsClassmateComesBack) {
    constexpr int kPlaces = 30;
    const std::string router = LanLab::kRouterLanAddress;
    const std::string classmateId = "c1a55a7e0000beef";
    ASSERT_NO_FATAL_FAILURE(StartHost(kPlaces));
    const int timeScale = int(qjtest::kSanitizerTimeScale);

    // The classmate joins, shows the picture, and leaves (its PC restarts).
    {
        const std::string dir = work_.path() + "/classmate-first";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        e2e::ProbeProcess& classmate = StartViewer(*wifi_, "班长", dir, classmateId);
        const QJsonObject picture = classmate.WaitEvent(
            [](const QJsonObject& e) { return e.value("event") == "first_picture" || e.value("event") == "join_failed"; },
            30000 * timeScale);
        ASSERT_EQ(picture.value("event").toString(), "first_picture")
            << QJsonDocument(picture).toJson(QJsonDocument::Compact).constData();
        const QJsonObject joined = hostProbe_.WaitEvent("joined", 10000);
        EXPECT_EQ(joined.value("address").toString().toStdString(), router);
        EXPECT_EQ(joined.value("network").toString().toStdString(), router);
        EXPECT_FALSE(joined.value("pc_name").toString().isEmpty()) << "the viewer named no PC";
        classmate.Signal(SIGTERM);
        ASSERT_FALSE(classmate.WaitEvent("summary", 20000).isEmpty());
        ASSERT_TRUE(qjtest::WaitUntil([&] { return MembersFrom(router) == 0; }, 20000 * timeScale, 200));
    }

    // The PC takes every place and plays on.
    qjtest::TestProcess peers;
    ASSERT_TRUE(peers.Start(InNode(*wifi_, {"/usr/bin/python3", std::string(QJ_SOURCE_DIR) + "/tests/admission/play_once_peers.py",
                                            "--host", host_->address, "--port", port_, "--count",
                                            std::to_string(kPlaces), "--keep-playing", "--renamed"}),
                            Env()));
    std::set<int> played;
    std::string line;
    while (int(played.size()) < kPlaces && peers.ReadLine(line, 60000 * timeScale)) {
        int index = 0;
        if (std::sscanf(line.c_str(), "played %d", &index) == 1) played.insert(index);
        hostProbe_.Poll(0);
    }
    ASSERT_EQ(int(played.size()), kPlaces) << "not every one of the PC's members played";
    ASSERT_EQ(MembersFrom(router), kPlaces);

    // One removed is back at once under a new name: one at a time gets the teacher nowhere.
    const QJsonObject first = hostProbe_.WaitEvent(
        [](const QJsonObject& e) { return e.value("event") == "joined" && e.value("name") == "play0"; }, 10000);
    ASSERT_FALSE(first.isEmpty());
    size_t mark = hostProbe_.Events().size();
    ASSERT_TRUE(HostCommand({{"cmd", "kick"}, {"user_id", first.value("id")}}).value("ok").toBool());
    const QJsonObject renamed = hostProbe_.WaitEvent(
        [](const QJsonObject& e) { return e.value("event") == "joined" && e.value("name") == QStringLiteral("play30"); },
        20000 * timeScale, mark);
    ASSERT_FALSE(renamed.isEmpty()) << "the removed member did not come back under a new name";

    // The teacher removes the router's address in one step.
    mark = hostProbe_.Events().size();
    const QJsonObject kick = HostCommand({{"cmd", "kick_address"}, {"address", QString::fromStdString(router)}});
    ASSERT_TRUE(kick.value("ok").toBool()) << QJsonDocument(kick).toJson(QJsonDocument::Compact).constData();
    EXPECT_EQ(kick.value("network").toString().toStdString(), router);
    ASSERT_TRUE(qjtest::WaitUntil([&] { return MembersFrom(router) == 0; }, 10000 * timeScale, 100))
        << MembersFrom(router) << " of the PC's members still listed";
    // They keep coming back under new names; none is admitted.
    int refused = 0;
    const auto watchEnd = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < watchEnd) {
        int index = 0, code = 0;
        if (peers.ReadLine(line, 100) && std::sscanf(line.c_str(), "closed %d %d", &index, &code) == 2 &&
            index > kPlaces && code == MeetingProtocol::kCloseRemoved)
            ++refused;
        hostProbe_.Poll(0);
    }
    int joinedSince = 0;
    for (size_t i = mark; i < hostProbe_.Events().size(); ++i) {
        const QJsonObject& e = hostProbe_.Events()[i];
        joinedSince += e.value("event") == "joined" && e.value("network").toString().toStdString() == router;
    }
    std::printf("after the address was removed: %d rejoins under new names refused in 3 s, %d admitted\n", refused,
                joinedSince);
    EXPECT_GT(refused, kPlaces / 2) << "the PC's members did not keep coming back";
    EXPECT_EQ(joinedSince, 0) << "a newcomer from the removed address was admitted";

    // A pupil from another network gets in and shows the picture within 5 s of its join.
    {
        const std::string dir = work_.path() + "/lan-pupil";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        e2e::ProbeProcess& pupil = StartViewer(*lanPupil_, "后来的学生", dir, "0123456789abcdef");
        const QJsonObject picture = pupil.WaitEvent(
            [&](const QJsonObject& e) {
                peers.ReadLine(line, 0);
                return e.value("event") == "first_picture" || e.value("event") == "join_failed";
            },
            30000 * timeScale);
        ASSERT_EQ(picture.value("event").toString(), "first_picture")
            << QJsonDocument(picture).toJson(QJsonDocument::Compact).constData();
        const int limitMs = int(5000 * qjtest::kSanitizerTimeScale * BusyFactor());
        std::printf("the pupil from another network: first picture %d ms after its join (limit %d ms)\n",
                    picture.value("ms").toInt(), limitMs);
        EXPECT_LE(picture.value("ms").toInt(), limitMs);
    }

    // The classmate behind the router, admitted before, comes back with its client id.
    {
        const std::string dir = work_.path() + "/classmate-back";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        e2e::ProbeProcess& classmate = StartViewer(*wifi_, "班长", dir, classmateId);
        const QJsonObject picture = classmate.WaitEvent(
            [&](const QJsonObject& e) {
                peers.ReadLine(line, 0);
                return e.value("event") == "first_picture" || e.value("event") == "join_failed";
            },
            30000 * timeScale);
        ASSERT_EQ(picture.value("event").toString(), "first_picture")
            << "the classmate admitted before was kept out: "
            << QJsonDocument(picture).toJson(QJsonDocument::Compact).constData();
        EXPECT_EQ(MembersFrom(router), 1);
    }

    // The teacher lets the address in again: its newcomers are admitted.
    EXPECT_EQ(HostCommand({{"cmd", "barred"}}).value("networks").toArray(), QJsonArray{QString::fromStdString(router)});
    mark = hostProbe_.Events().size();
    ASSERT_TRUE(HostCommand({{"cmd", "allow_address"}, {"address", QString::fromStdString(router)}}).value("ok").toBool());
    const QJsonObject back = hostProbe_.WaitEvent(
        [&](const QJsonObject& e) {
            peers.ReadLine(line, 0);
            return e.value("event") == "joined" && e.value("name").toString().startsWith("play");
        },
        20000 * timeScale, mark);
    EXPECT_FALSE(back.isEmpty()) << "the address was let in again, but none of its newcomers was admitted";
    EXPECT_TRUE(HostCommand({{"cmd", "barred"}}).value("networks").toArray().isEmpty());
    peers.CloseStdin();
}

// One PC behind the router keeps 72 join attempts open, each opened again as soon as it
// is dropped: a viewer's join that then says nothing, or a socket that sends nothing at
// all. Twenty pupils behind the same router arrive together: every one joins and shows
// the picture within 10 s of its join.
TEST_F(ClassBehindNatTest, APcKeepingJoinAttemptsOpenShutsNoneOfItsClassmatesOut) {
    ASSERT_NO_FATAL_FAILURE(StartHost(kDefaultPlaces));
    constexpr int kAttempts = 72;
    constexpr int kClass = 20;
    const struct {
        const char* what;
        bool join;
    } attacks[] = {{"joins and says nothing", true}, {"sends nothing", false}};
    int round = 0;
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.what);
        ++round;
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(QJ_SOURCE_DIR) + "/tests/admission/idle_peers.py",
                                         "--host", host_->address, "--port", port_, "--count",
                                         std::to_string(kAttempts), "--reconnect"};
        if (attack.join) argv.push_back("--join");
        qjtest::TestProcess idle;
        ASSERT_TRUE(idle.Start(InNode(*wifi_, argv), Env()));
        std::string line;
        ASSERT_TRUE(idle.ReadLine(line, 10000));
        ASSERT_EQ(line, "open " + std::to_string(kAttempts));
        // The attempts take what they can: the address's unproven places and its lobby.
        int joined = 0;
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < settle) {
            if (idle.ReadLine(line, 100) && line.compare(0, 7, "joined ") == 0) ++joined;
            hostProbe_.Poll(0);
        }
        std::printf("%s: %d of %d attempts answered\n", attack.what, joined, kAttempts);

        std::vector<e2e::ProbeProcess*> pupils;
        for (int i = 0; i < kClass; ++i) {
            const std::string dir = work_.path() + "/class" + std::to_string(round) + "-" + std::to_string(i);
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
            pupils.push_back(&StartViewer(*wifi_, "同学" + std::to_string(round) + "-" + std::to_string(i + 1), dir));
        }
        const int limitMs = int(10000 * qjtest::kSanitizerTimeScale * BusyFactor());
        int slowest = 0;
        for (int i = 0; i < kClass; ++i) {
            const QJsonObject picture = pupils[size_t(i)]->WaitEvent(
                [&](const QJsonObject& e) {
                    idle.ReadLine(line, 0);
                    return e.value("event") == "first_picture" || e.value("event") == "join_failed";
                },
                60000 * qjtest::kSanitizerTimeScale);
            ASSERT_EQ(picture.value("event").toString(), "first_picture")
                << "pupil " << i + 1 << ": " << QJsonDocument(picture).toJson(QJsonDocument::Compact).constData();
            slowest = std::max(slowest, picture.value("ms").toInt());
            EXPECT_LE(picture.value("ms").toInt(), limitMs) << "pupil " << i + 1;
        }
        std::printf("%s: the slowest of %d pupils showed its first picture %d ms after its join (limit %d ms)\n",
                    attack.what, kClass, slowest, limitMs);
        idle.CloseStdin();
        for (e2e::ProbeProcess* pupil : pupils) pupil->Signal(SIGTERM);
        for (e2e::ProbeProcess* pupil : pupils) pupil->WaitEvent("summary", 20000);
    }
}

}  // namespace

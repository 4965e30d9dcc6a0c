// QJScreenShare used as a user uses it. A teacher's program (A) and two pupils'
// programs (B and C, on one desktop of their own in another network namespace)
// are driven only by X input on their displays; the test finds the widgets to
// click through the inspector plugin and judges what the users see from
// screenshots (by content) and from the files the programs leave. A third
// viewer is qj-viewer-probe.
//
// The steps build on each other and run in the order written.
#include <gtest/gtest.h>

#include <pulse/simple.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cmath>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "GuiNode.h"
#include "ProbeProcess.h"
#include "SanitizerRuntime.h"
#include "TestFiles.h"
#include "ScreenPattern.h"  // its grey levels
#include "TonePlayer.h"
#include "ToneShare.h"

namespace {

using guie2e::ClickOn;
using guie2e::DescendantNamed;
using guie2e::Desktop;
using guie2e::NodePair;
using guie2e::OnHomePage;
using guie2e::OnSessionPage;
using guie2e::TypeInto;
using guie2e::WindowOf;
using guie2e::Program;
using guie2e::WaitFor;
using guie2e::Widget;

constexpr double kToneHz = 880.0;
const char kShareName[] = "Physics 7";
// The known picture on the teacher's screen, clear of the teacher's own window.
constexpr int kPatternX = 0, kPatternY = 0, kPatternW = 480, kPatternH = 270;

struct World {
    NodePair nodes;
    Desktop desktopA, desktopB;
    Program a, b, c;
    std::string saveA, saveB, saveC;
    guie2e::TestProcess pattern;
    std::unique_ptr<qjtest::TonePlayer> tone;
    std::vector<std::unique_ptr<e2e::ProbeProcess>> probes;
};

// A name as a list shows it: whole, or cut with an ellipsis where it is too wide.
bool ShowsName(const QString& shown, const char* name) {
    const QString full = QString::fromUtf8(name);
    // A list entry lays a name out over two lines, broken at a blank or between two
    // Chinese characters.
    for (const QString& oneLine : {QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                   QString(shown).remove(QLatin1Char('\n'))}) {
        if (oneLine == full)
            return true;
        if (oneLine.endsWith(QChar(0x2026)) && oneLine.size() > 1 && full.startsWith(oneLine.left(oneLine.size() - 1)))
            return true;
    }
    return false;
}


// Where each of the pattern's four grey levels sits in a picture: the centroid
// of the near-neutral pixels within a tolerance of that grey, and how many.
struct GreySpot {
    double x = 0, y = 0;
    int count = 0;
};
std::vector<GreySpot> FindGreys(const QImage& image, const QRect& area) {
    std::vector<GreySpot> spots(4);
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); x += 2) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            if (std::abs(r - g) > 10 || std::abs(g - b) > 10)
                continue;
            for (int q = 0; q < 4; ++q) {
                if (std::abs(g - e2e::ScreenPattern::kGrey[q]) <= 12) {
                    spots[q].x += x;
                    spots[q].y += y;
                    ++spots[q].count;
                }
            }
        }
    }
    for (GreySpot& s : spots)
        if (s.count) {
            s.x /= s.count;
            s.y /= s.count;
        }
    return spots;
}

// True when the picture shows the pattern: all four greys, the two top ones
// side by side above the two bottom ones (either phase: it flips left-right).
bool ShowsPattern(const QImage& image, const QRect& area, std::string* why) {
    const std::vector<GreySpot> s = FindGreys(image, area);
    std::ostringstream text;
    for (const GreySpot& spot : s)
        text << "(" << int(spot.x) << "," << int(spot.y) << " n=" << spot.count << ") ";
    *why = text.str();
    const int least = std::max(20, area.width() * area.height() / 4 / 2000);
    for (const GreySpot& spot : s)
        if (spot.count < least)
            return false;
    const double rowGap = std::abs(s[0].y - s[1].y) + std::abs(s[2].y - s[3].y);
    const double quadrantHeight = std::abs((s[2].y + s[3].y) / 2 - (s[0].y + s[1].y) / 2);
    return rowGap < quadrantHeight / 2 && s[2].y > s[0].y && std::abs(s[0].x - s[1].x) > quadrantHeight / 2;
}

// Records the sound of a desktop's null sink for a while and tells how much of it is the tone.
double ToneOnSink(const Desktop& desktop, int ms) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    int error = 0;
    pa_simple* stream = pa_simple_new(desktop.PulseServer().c_str(), "gui-e2e", PA_STREAM_RECORD, "qj_null.monitor",
                                      "listen", &spec, nullptr, nullptr, &error);
    if (!stream)
        return -1;
    std::vector<float> samples(size_t(48 * ms));
    const bool ok = pa_simple_read(stream, samples.data(), samples.size() * sizeof(float), &error) == 0;
    pa_simple_free(stream);
    if (!ok)
        return -1;
    // The first half second may still be silence from before the stream settled.
    samples.erase(samples.begin(), samples.begin() + std::min<size_t>(samples.size() / 2, 24000));
    return qjtest::ToneShare(samples, kToneHz);
}

// Video frames that decode in a recording.
int DecodableFrames(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0)
        return -1;
    int frames = 0;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec = index >= 0 ? avcodec_find_decoder(format->streams[index]->codecpar->codec_id) : nullptr;
        AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (context && avcodec_parameters_to_context(context, format->streams[index]->codecpar) >= 0 &&
            avcodec_open2(context, codec, nullptr) >= 0) {
            AVPacket* packet = av_packet_alloc();
            AVFrame* frame = av_frame_alloc();
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == index && avcodec_send_packet(context, packet) >= 0)
                    while (avcodec_receive_frame(context, frame) >= 0)
                        ++frames;
                av_packet_unref(packet);
            }
            av_frame_free(&frame);
            av_packet_free(&packet);
        }
        avcodec_free_context(&context);
    }
    avformat_close_input(&format);
    return frames;
}

// Listens for the LAN announcements (UDP port 9401) inside a network namespace.
class AnnouncementListener {
public:
    explicit AnnouncementListener(const std::string& ns) {
        guie2e::InNetworkNamespace(ns, [&] {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            sin.sin_port = htons(9401);
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0)
                fd_ = fd;
            else if (fd >= 0)
                close(fd);
        });
    }
    ~AnnouncementListener() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Bound() const { return fd_ >= 0; }
    // Announcements that arrived since the last call and carry text.
    int Take(const std::string& text) {
        int count = 0;
        char buffer[2048];
        for (ssize_t n; fd_ >= 0 && (n = recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            count += std::string(buffer, size_t(n)).find(text) != std::string::npos;
        return count;
    }

private:
    int fd_ = -1;
};

class GuiShareTest : public guie2e::WorldSuite<World> {
protected:
    static void SetUpTestSuite() {
        World& w = NewWorld();
        if (!StartNodes())
            return;
        // The teacher shares the system sound; each user keeps files in a folder of their own.
        w.saveA = w.nodes.A().folder + "/saved";
        w.saveB = w.nodes.B().folder + "/saved-b";
        w.saveC = w.nodes.B().folder + "/saved-c";
        const std::string configC = w.nodes.B().folder + "/config-c";
        const std::string tmpC = w.nodes.B().folder + "/tmp-c";
        for (const std::string& d : {w.saveA, w.saveB, w.saveC, configC, tmpC})
            mkdir(d.c_str(), 0700);
        // C runs beside B on the same desktop, as another user would: settings,
        // temporary folder, cache and the folder programs meet in (the single-instance
        // guard's keys) of its own.
        if (!StartSeats({guie2e::Seat("the teacher's", w.nodes.A(), w.desktopA, w.a)
                             .Settings("Audio.Source=2\nQJScreen.save.path=" + w.saveA + "\n"),
                         guie2e::Seat("the first pupil's", w.nodes.B(), w.desktopB, w.b)
                             .Settings("QJScreen.save.path=" + w.saveB + "\n"),
                         guie2e::Seat("the second pupil's", w.nodes.B(), w.desktopB, w.c)
                             .Settings("QJScreen.save.path=" + w.saveC + "\n")
                             .Env({{"XDG_CONFIG_HOME", configC},
                                   {"TMPDIR", tmpC},
                                   {"XDG_CACHE_HOME", tmpC},
                                   {"QJ_PIPE_DIR", tmpC + "/run"}})}))
            return;
        // The two pupils' windows side by side, as two people sharing a screen would put them.
        Widget main;
        if (!w.c.WaitWidget("MainWindow", &main, 1000) ||
            !w.desktopB.Xdotool({"windowmove", std::to_string(static_cast<unsigned long>(main.window)), "1000", "560"}) ||
            !WaitFor([&] { return w.c.WaitWidget("MainWindow", &main, 100) && main.x == 1000; }, 5000)) {
            Fail("the second pupil's window did not move");
            return;
        }
        Widget first;
        if (!w.b.WaitWidget("MainWindow", &first, 1000) || first.x + first.w > 1000) {
            if (!w.desktopB.Xdotool({"windowmove", std::to_string(static_cast<unsigned long>(first.window)), "0", "0"})) {
                Fail("the first pupil's window did not move");
                return;
            }
        }
    }

    // A failed step leaves both screens in the test artefacts.
    void TearDown() override {
        if (!HasFailure() || !HaveWorld())
            return;
        for (Program* p : {&W().a, &W().b, &W().c})
            for (const Widget& window : p->Windows())
                printf("window %s %d,%d %dx%d (program: %d,%d)\n", window.cls.toUtf8().constData(), window.x, window.y,
                       window.w, window.h, window.qtX, window.qtY);
        printf("displays %s %s\n", W().desktopA.Display().c_str(), W().desktopB.Display().c_str());
        // The last lines each program wrote.
        for (Program* p : {&W().a, &W().b, &W().c})
            p->PrintLogTail(30);
        guie2e::KeepScreensOfFailedStep(W().desktopA, W().desktopB, guie2e::ArtifactPath);
    }

    // Member rows of the teacher's list whose text is name.
    static bool MemberRow(const std::string& name, Widget* row) {
        for (const Widget& r : W().a.Rows("listView"))
            if (r.text == QString::fromStdString(name)) {
                *row = r;
                return true;
            }
        return false;
    }
    // Puts the teacher's list in a tool's selection mode (which starts with every member
    // picked), clears the picks and picks the given members.
    static bool SelectMembers(const char* tool, const std::vector<std::string>& names) {
        World& w = W();
        Widget all;
        if (!ClickOn(w.a, w.desktopA, tool) ||
            !w.a.WaitWidget("pushButton_view_select_all_user", &all, 5000, [](const Widget& b) { return b.checked; }) ||
            !w.desktopA.Click(all.cx(), all.cy()) ||
            !w.a.WaitWidget("pushButton_view_select_all_user", &all, 5000, [](const Widget& b) { return !b.checked; }))
            return false;
        for (const std::string& name : names) {
            Widget row;
            if (!WaitFor([&] { return MemberRow(name, &row); }, 10000) || !w.desktopA.Click(row.cx(), row.cy()))
                return false;
        }
        return ClickOn(w.a, w.desktopA, "pushButton_view_select_ok");
    }
};

TEST_F(GuiShareTest, TeacherCreatesAShareOfTheWholeDesktop) {
    World& w = W();
    ASSERT_TRUE(OnHomePage(w.a));
    ASSERT_TRUE(TypeInto(w.a, w.desktopA, "lineEdit_create_share", kShareName));
    ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_create_share"));
    // The chooser: whole desktop, then share.
    Widget chooser;
    ASSERT_TRUE(WindowOf(w.a, "PreViewDialog", &chooser));
    ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_screen"));
    Widget screens;
    ASSERT_TRUE(w.a.WaitWidget("comboBox_screen", &screens, 5000));
    EXPECT_EQ(screens.text, QStringLiteral("全桌面"));
    ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_share"));
    ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.a); }, 20000)) << "the share did not start";

    // What the teacher's screen shows from now on: a known picture, and a tone.
    ASSERT_TRUE(w.desktopA.StartX(w.pattern, {std::string(QJ_TESTS_BIN_DIR) + "/qj-screen-pattern",
                                              std::to_string(kPatternX), std::to_string(kPatternY),
                                              std::to_string(kPatternW), std::to_string(kPatternH)}));
    std::string ready;
    ASSERT_TRUE(w.pattern.WaitForPrefix("ready", ready, 10000));
    w.tone = std::make_unique<qjtest::TonePlayer>(kToneHz, w.desktopA.PulseServer());
}

TEST_F(GuiShareTest, PupilFindsTheShareInTheListAndSeesAndHearsIt) {
    World& w = W();
    // Found by DNS-SD across the two namespaces, listed under its name.
    ASSERT_TRUE(ClickOn(w.b, w.desktopB, "label_adminName", 30000,
                        [](const Widget& label) { return ShowsName(label.text, kShareName); }))
        << "the share is not in the pupil's list";
    ASSERT_TRUE(TypeInto(w.b, w.desktopB, "lineEdit_name", "Bob", "InputNameDialog"));
    ASSERT_TRUE(ClickOn(w.b, w.desktopB, "pushButton_ok", 10000,
                        [](const Widget& b) { return b.windowClass == "InputNameDialog"; }));
    ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.b); }, 20000)) << "the pupil did not join";

    Widget window;
    ASSERT_TRUE(WindowOf(w.b, "MainWindow", &window));
    Widget view;
    ASSERT_TRUE(w.b.WaitWidget("widget_view_main", &view, 5000));
    std::string why;
    const bool seen = WaitFor(
        [&] {
            const QImage shot = w.desktopB.Screenshot();
            return !shot.isNull() && ShowsPattern(shot, QRect(view.x, view.y, view.w, view.h), &why);
        },
        20000);
    EXPECT_TRUE(seen) << "the teacher's picture is not on the pupil's screen: " << why;
    if (QDir().mkpath(QStringLiteral(QJ_GUI_E2E_ARTIFACTS))) {
        w.desktopB.Screenshot().save(QStringLiteral(QJ_GUI_E2E_ARTIFACTS "/pupils-desktop.png"));
        w.desktopA.Screenshot().save(QStringLiteral(QJ_GUI_E2E_ARTIFACTS "/teachers-desktop.png"));
    }
    double share = 0;
    WaitFor([&] { return (share = ToneOnSink(w.desktopB, 1500)) > 0.3; }, 20000);
    EXPECT_GT(share, 0.3) << "the teacher's sound does not play on the pupil's sink";
}

// The pupil leaves by the exit button (nothing is said then) and joins again from the
// list, five times: from the click on the name dialog's button to the teacher's
// picture in the pupil's window. The times are printed; the picture must come.
TEST_F(GuiShareTest, APupilWhoLeavesIsToldNothingAndRejoinsFromTheList) {
    World& w = W();
    std::vector<double> clickToPicture;
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(ClickOn(w.b, w.desktopB, "pushButton_exit_meeting"));
        ASSERT_TRUE(ClickOn(w.b, w.desktopB, "pushButton_ok", 10000,
                            [](const Widget& b) { return b.windowClass == "MessageBoxDialog"; }));
        ASSERT_TRUE(WaitFor([&] { return OnHomePage(w.b); }, 10000)) << "round " << round;
        EXPECT_FALSE(WaitFor([&] { return w.b.Visible("MessageBoxDialog"); }, 1000))
            << "the pupil who left was told something";

        ASSERT_TRUE(ClickOn(w.b, w.desktopB, "label_adminName", 30000,
                            [](const Widget& label) { return ShowsName(label.text, kShareName); }));
        Widget ok;
        ASSERT_TRUE(w.b.Inspector().WaitSettled("pushButton_ok", &ok, 10000,
                                                [](const Widget& b) { return b.windowClass == "InputNameDialog"; }));
        const auto clicked = std::chrono::steady_clock::now();
        ASSERT_TRUE(w.desktopB.Click(ok.cx(), ok.cy()));
        // The picture is there once the session page no longer waits for it.
        ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.b) && !w.b.Visible("label_loading_video"); }, 20000))
            << "round " << round;
        clickToPicture.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count());
    }
    std::vector<double> sorted = clickToPicture;
    std::sort(sorted.begin(), sorted.end());
    printf("click to picture (s):");
    for (double t : clickToPicture)
        printf(" %.3f", t);
    printf("; median %.3f\n", sorted[sorted.size() / 2]);
    // And it is the teacher's picture.
    Widget view;
    ASSERT_TRUE(w.b.WaitWidget("widget_view_main", &view, 5000));
    std::string why;
    EXPECT_TRUE(WaitFor(
        [&] {
            const QImage shot = w.desktopB.Screenshot();
            return !shot.isNull() && ShowsPattern(shot, QRect(view.x, view.y, view.w, view.h), &why);
        },
        20000))
        << why;
    Widget row;
    EXPECT_TRUE(WaitFor([&] { return MemberRow("Bob", &row); }, 15000));
}

TEST_F(GuiShareTest, SecondPupilJoinsByTypedAddress) {
    World& w = W();
    ASSERT_TRUE(ClickOn(w.c, w.desktopB, "pushButton_manual_input"));
    ASSERT_TRUE(TypeInto(w.c, w.desktopB, "lineEdit_IP", w.nodes.A().address));
    ASSERT_TRUE(TypeInto(w.c, w.desktopB, "lineEdit_name", "Carol", "InputIPDialog"));
    ASSERT_TRUE(ClickOn(w.c, w.desktopB, "pushButton_join_share"));
    ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.c); }, 20000)) << "the typed address did not join";
    Widget row;
    EXPECT_TRUE(WaitFor([&] { return MemberRow("Bob", &row) && MemberRow("Carol", &row); }, 15000))
        << "the teacher's list does not show both pupils";
}

TEST_F(GuiShareTest, ALockedShareRefusesANewViewer) {
    World& w = W();
    ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_lock"));
    Widget note;
    EXPECT_TRUE(w.a.WaitWidget("LockIpDialog", &note, 5000));
    auto probe = std::make_unique<e2e::ProbeProcess>();
    const std::vector<std::string> env = w.desktopB.ProgramEnv({});
    std::vector<std::string> argv = {"/usr/bin/env", "-i"};
    argv.insert(argv.end(), env.begin(), env.end());
    for (const char* a : {QJ_PROGRAM_DIR "/qj-viewer-probe", "--host", "10.212.0.1", "--port", "9501", "--name", "Dave",
                          "--seconds", "2"})
        argv.push_back(a);
    ASSERT_TRUE(probe->Start(w.nodes.B().Enter(argv)));
    const QJsonObject refused = probe->WaitEvent("join_failed", 20000);
    EXPECT_EQ(refused.value("error").toString(), QStringLiteral("共享已锁定"));
    // Unlocked again for the rest.
    ASSERT_TRUE(WaitFor([&] { return !w.a.Visible("LockIpDialog"); }, 5000));
    ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_lock"));
    Widget lock;
    EXPECT_TRUE(w.a.WaitWidget("pushButton_lock", &lock, 5000, [](const Widget& b) { return !b.checked; }));
}

TEST_F(GuiShareTest, AChoiceQuestionToTwoOfThreeFillsTheCensus) {
    World& w = W();
    // A third viewer that is not asked.
    auto probe = std::make_unique<e2e::ProbeProcess>();
    const std::vector<std::string> env = w.desktopB.ProgramEnv({});
    std::vector<std::string> argv = {"/usr/bin/env", "-i"};
    argv.insert(argv.end(), env.begin(), env.end());
    for (const char* a : {QJ_PROGRAM_DIR "/qj-viewer-probe", "--host", "10.212.0.1", "--port", "9501", "--name", "Erin",
                          "--seconds", "300", "--answer", "A"})
        argv.push_back(a);
    ASSERT_TRUE(probe->Start(w.nodes.B().Enter(argv)));
    ASSERT_FALSE(probe->WaitEvent("joined", 20000).isEmpty());
    w.probes.push_back(std::move(probe));
    Widget row;
    ASSERT_TRUE(WaitFor([&] { return MemberRow("Erin", &row); }, 15000));

    ASSERT_TRUE(SelectMembers("pushButton_question", {"Bob", "Carol"}));
    ASSERT_TRUE(TypeInto(w.a, w.desktopA, "lineEdit", "Q1", "QuestionTypeDialog"));
    ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_choice"));
    Widget census;
    ASSERT_TRUE(WindowOf(w.a, "CensusAnswerDialog", &census));

    // Each pupil answers in the dialog that came up on their screen.
    ASSERT_TRUE(ClickOn(w.b, w.desktopB, "pushButton_B", 15000));
    ASSERT_TRUE(ClickOn(w.b, w.desktopB, "pushButton_submit"));
    ASSERT_TRUE(ClickOn(w.c, w.desktopB, "pushButton_D", 15000));
    ASSERT_TRUE(ClickOn(w.c, w.desktopB, "pushButton_submit"));

    // The last answer ends the question and writes the result file.
    Widget status;
    EXPECT_TRUE(w.a.WaitWidget("label_text", &status, 10000,
                               [](const Widget& l) { return l.text == QStringLiteral("已生成统计结果，请查看"); }));
    // Named by the time the question was asked and its text.
    std::string content;
    WaitFor(
        [&] {
            const QStringList written =
                QDir(QString::fromStdString(w.saveA)).entryList({QStringLiteral("* Q1.txt")}, QDir::Files);
            if (written.size() != 1)
                return false;
            std::ifstream in(w.saveA + "/" + written.first().toStdString(), std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), {});
            return !content.empty();
        },
        5000);
    EXPECT_EQ(content, "问题\tQ1\r\n题型\t选择题\r\n\r\nBob\tB\r\nCarol\tD\r\n");
    EXPECT_EQ(w.probes.back()->Count([](const QJsonObject& e) { return e.value("event") == "question"; }), 0)
        << "the viewer who was not picked was asked";
    ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_census_answer_close"));
    EXPECT_TRUE(WaitFor([&] { return !w.a.Visible("CensusAnswerDialog"); }, 5000));
}

TEST_F(GuiShareTest, AFileGoesToTwoPupilsWithProgressPerMember) {
    World& w = W();
    const std::string path = w.nodes.A().folder + "/handout.bin";
    ASSERT_TRUE(qjtest::WriteRandomFile(path, 6u << 20, 7));
    ASSERT_TRUE(SelectMembers("pushButton_batch", {"Bob", "Carol"}));
    // The file chooser: the path typed into its name field.
    Widget chooser;
    ASSERT_TRUE(WindowOf(w.a, "QFileDialog", &chooser));
    ASSERT_TRUE(TypeInto(w.a, w.desktopA, "fileNameEdit", path, "QFileDialog"));
    ASSERT_TRUE(w.desktopA.Key("Return"));
    // One progress row per member on the teacher's side.
    Widget progress;
    ASSERT_TRUE(WindowOf(w.a, "SendFileProgressDialog", &progress));
    EXPECT_TRUE(WaitFor([&] { return w.a.Rows("listView_progress").size() == 2u; }, 5000))
        << w.a.Rows("listView_progress").size() << " rows";
    // Each pupil confirms the finished transfer.
    for (Program* pupil : {&w.b, &w.c}) {
        // Each confirms in its own dialog, brought to the front first: the two users
        // share one screen, and one program's window may cover the other's dialog.
        Widget dialog;
        ASSERT_TRUE(pupil->WaitWidget("ReceiveFileProgressDialog", &dialog, 30000));
        ASSERT_TRUE(w.desktopB.Xdotool({"windowraise", std::to_string(static_cast<unsigned long>(dialog.window))}));
        ASSERT_TRUE(ClickOn(*pupil, w.desktopB, "pushButton_true", 30000)) << "no finished transfer";
        EXPECT_TRUE(WaitFor([&] { return !pupil->Visible("ReceiveFileProgressDialog"); }, 5000));
    }
    const QByteArray sent = qjtest::FileDigest(QString::fromStdString(path));
    EXPECT_EQ(qjtest::FileDigest(QString::fromStdString(w.saveB + "/handout.bin")), sent);
    EXPECT_EQ(qjtest::FileDigest(QString::fromStdString(w.saveC + "/handout.bin")), sent);
    // The teacher's window keeps each pupil's end until the teacher closes it.
    std::string rowsSeen;
    EXPECT_TRUE(WaitFor(
        [&] {
            rowsSeen.clear();
            int sentRows = 0;
            for (const Widget& row : w.a.Rows("listView_progress")) {
                rowsSeen += row.text.toStdString() + "; ";
                sentRows += row.text.endsWith(QStringLiteral("\thandout.bin\t已发送"));
            }
            return sentRows == 2;
        },
        20000))
        << rowsSeen;
    Widget summary;
    EXPECT_TRUE(w.a.WaitWidget("label_summary", &summary, 5000, [](const Widget& l) {
        return l.text == QStringLiteral("已发送 2/2");
    })) << summary.text.toStdString();
    EXPECT_TRUE(w.a.Visible("SendFileProgressDialog")) << "the send window closed by itself";
    ASSERT_TRUE(WindowOf(w.a, "SendFileProgressDialog", &progress));
    w.desktopA.Screenshot().save(QStringLiteral(QJ_GUI_E2E_ARTIFACTS "/send-two-done.png"));
    ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_done"));
    EXPECT_TRUE(WaitFor([&] { return !w.a.Visible("SendFileProgressDialog"); }, 10000));
    // Everything ended and was seen: nothing is left to show again.
    EXPECT_FALSE(w.a.Visible("pushButton_send_link"));
}

TEST_F(GuiShareTest, ARecordingLandsInTheSaveFolderAndPlays) {
    World& w = W();
    ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_view_record"));
    QStringList files;
    ASSERT_TRUE(WaitFor(
        [&] {
            files = QDir(QString::fromStdString(w.saveA)).entryList({QStringLiteral("*.mp4")}, QDir::Files);
            return !files.isEmpty();
        },
        10000));
    ASSERT_EQ(files.size(), 1);
    const std::string recording = w.saveA + "/" + files[0].toStdString();
    // Recorded until the file plays a second of pictures (it is written in pieces that play
    // as they land), then stopped.
    EXPECT_TRUE(WaitFor([&] { return DecodableFrames(recording) >= 20; }, 20000)) << "the recording does not grow";
    ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_view_record"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}_\\d{2}_\\d{2}_\\d{6}\\.mp4$")).match(files[0]).hasMatch())
        << files[0].toStdString();
    int frames = 0;
    WaitFor([&] { return (frames = DecodableFrames(recording)) >= 20; }, 10000);
    EXPECT_GE(frames, 20) << "the recording does not play";
}

TEST_F(GuiShareTest, FullScreenAndBack) {
    World& w = W();
    Widget before;
    ASSERT_TRUE(WindowOf(w.b, "MainWindow", &before));
    // The strip's button is in sight without a move over the picture, and goes full screen.
    Widget button;
    ASSERT_TRUE(w.b.Inspector().WaitSettled("pushButton_show_fullscreen", &button, 10000));
    ASSERT_TRUE(w.desktopB.Click(button.cx(), button.cy()));
    ASSERT_TRUE(WaitFor([&] { return w.b.Visible("pushButton_show_normal"); }, 5000)) << "no strip in full screen";
    Widget full;
    ASSERT_TRUE(WindowOf(w.b, "FullScreenViewWidget", &full));
    EXPECT_TRUE(WaitFor([&] { return WindowOf(w.b, "FullScreenViewWidget", &full, 100) && full.w == 1920 && full.h == 1080; },
                        5000));
    // It stays while the pointer rests, longer than a strip that hid on its own did.
    ASSERT_TRUE(w.desktopB.Move(900, 500));
    ASSERT_TRUE(w.desktopB.Move(950, 520));
    EXPECT_FALSE(WaitFor([&] { return !w.b.Visible("pushButton_show_normal"); }, 5000)) << "the strip went";
    ASSERT_TRUE(w.desktopB.Key("Escape"));
    EXPECT_TRUE(WaitFor([&] { return !w.b.Visible("FullScreenViewWidget") && w.b.Visible("MainWindow"); }, 5000));
    // The window is back where it was.
    Widget back;
    EXPECT_TRUE(WaitFor([&] { return WindowOf(w.b, "MainWindow", &back, 100) && back.x == before.x && back.y == before.y; },
                        5000))
        << "was at " << before.x << "," << before.y << ", now at " << back.x << "," << back.y;

    // Again, and back with the strip's own button.
    ASSERT_TRUE(ClickOn(w.b, w.desktopB, "pushButton_show_fullscreen"));
    ASSERT_TRUE(WindowOf(w.b, "FullScreenViewWidget", &full));
    ASSERT_TRUE(ClickOn(w.b, w.desktopB, "pushButton_show_normal"));
    EXPECT_TRUE(WaitFor([&] { return !w.b.Visible("FullScreenViewWidget") && w.b.Visible("MainWindow"); }, 5000));
}

TEST_F(GuiShareTest, TheTeacherRemovesAPupil) {
    World& w = W();
    Widget row;
    ASSERT_TRUE(WaitFor([&] { return MemberRow("Carol", &row); }, 5000));
    ASSERT_TRUE(w.desktopA.Click(row.cx(), row.cy(), 3));
    ASSERT_TRUE(w.a.WaitWidget("QMenu", &row, 5000));
    // "传输文件", then "删除成员", which asks once.
    ASSERT_TRUE(w.desktopA.Key("Down"));
    ASSERT_TRUE(w.desktopA.Key("Down"));
    ASSERT_TRUE(w.desktopA.Key("Return"));
    Widget question;
    ASSERT_TRUE(w.a.WaitWidget("label_msg", &question, 10000,
                               [](const Widget& l) { return l.windowClass == "MessageBoxDialog"; }));
    EXPECT_EQ(question.text, QStringLiteral("确定将 Carol 移出共享？"));
    ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_ok", 10000,
                        [](const Widget& b) { return b.windowClass == "MessageBoxDialog"; }));
    EXPECT_TRUE(WaitFor([&] { return OnHomePage(w.c); }, 15000)) << "the removed pupil is not back home";
    Widget told;
    EXPECT_TRUE(w.c.WaitWidget("label_msg", &told, 10000,
                               [](const Widget& l) { return l.windowClass == "MessageBoxDialog"; }))
        << "the removed pupil was not told";
    EXPECT_EQ(told.text, QStringLiteral("你已被移出共享"));
    if (QDir().mkpath(QStringLiteral(QJ_GUI_E2E_ARTIFACTS)))
        w.desktopB.Screenshot().save(QStringLiteral(QJ_GUI_E2E_ARTIFACTS "/pupil-removed.png"));
    ASSERT_TRUE(ClickOn(w.c, w.desktopB, "pushButton_ok", 10000,
                        [](const Widget& b) { return b.windowClass == "MessageBoxDialog"; }));
    EXPECT_TRUE(WaitFor([&] { return !w.c.Visible("MessageBoxDialog"); }, 5000));
    EXPECT_TRUE(WaitFor([&] { return !MemberRow("Carol", &row); }, 10000));
    EXPECT_TRUE(OnSessionPage(w.b));
}

// The teacher ends the share: the pupil in it goes home and is told, and the share leaves
// both pupils' lists within 3 s, also on a machine whose every core is busy: the one who
// sat on the home page (removed before) learns it from the host's goodbye, the one who was
// in it also from its own end, which has its list check the host again.
TEST_F(GuiShareTest, EndingTheShareSendsThePupilHome) {
    World& w = W();
    const auto listed = [](Program& pupil) {
        for (const Widget& label : pupil.Widgets("label_adminName"))
            if (ShowsName(label.text, kShareName))
                return true;
        return false;
    };
    ASSERT_TRUE(OnHomePage(w.c));
    ASSERT_TRUE(WaitFor([&] { return listed(w.c); }, 15000)) << "the share is not in the list of the pupil at home";
    ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_exit_meeting"));
    Widget ok;
    ASSERT_TRUE(w.a.Inspector().WaitSettled("pushButton_ok", &ok, 10000,
                                            [](const Widget& b) { return b.windowClass == "MessageBoxDialog"; }));
    ASSERT_TRUE(w.desktopA.Click(ok.cx(), ok.cy()));
    const auto ended = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count(); };
    // Both lists are watched from the end on; the pupil in the share shows its list once home.
    double homeB = -1, goneB = -1, goneC = -1;
    WaitFor(
        [&] {
            if (goneC < 0 && !listed(w.c))
                goneC = since();
            if (homeB < 0 && OnHomePage(w.b))
                homeB = since();
            if (homeB >= 0 && goneB < 0 && !listed(w.b))
                goneB = since();
            return goneC >= 0 && goneB >= 0;
        },
        20000);
    printf("after the end: the pupil in the share home at %.3f s, the share gone from its list at %.3f s and from "
           "the list of the pupil at home at %.3f s\n",
           homeB, goneB, goneC);
    const double bound = 3.0 * qjtest::kSanitizerTimeScale;
    EXPECT_GE(homeB, 0) << "the pupil stayed on the session page";
    EXPECT_GE(goneC, 0) << "the ended share stayed in the list of the pupil at home";
    EXPECT_LE(goneC, bound) << "the ended share stayed in the list of the pupil at home";
    EXPECT_GE(goneB, 0) << "the ended share stayed in the list of the pupil who was in it";
    // Its list is seen only once it is home, which a busy machine may take longer for.
    EXPECT_LE(goneB, std::max(bound, homeB + 1.0)) << "the ended share stayed in the list of the pupil who was in it";
    EXPECT_TRUE(WaitFor([&] { return OnHomePage(w.a); }, 10000));
    Widget told;
    EXPECT_TRUE(w.b.WaitWidget("label_msg", &told, 10000,
                               [](const Widget& l) { return l.windowClass == "MessageBoxDialog"; }))
        << "the pupil was not told";
    EXPECT_EQ(told.text, QStringLiteral("共享已结束"));
    if (QDir().mkpath(QStringLiteral(QJ_GUI_E2E_ARTIFACTS)))
        w.desktopB.Screenshot().save(QStringLiteral(QJ_GUI_E2E_ARTIFACTS "/pupil-share-ended.png"));
    ASSERT_TRUE(ClickOn(w.b, w.desktopB, "pushButton_ok", 10000,
                        [](const Widget& b) { return b.windowClass == "MessageBoxDialog"; }));
    EXPECT_TRUE(WaitFor([&] { return !w.b.Visible("MessageBoxDialog"); }, 5000));
    EXPECT_TRUE(WaitFor([&] { return !w.a.Visible("MessageBoxDialog"); }, 3000))
        << "the teacher who ended the share was told something";
    // And it stays gone.
    EXPECT_FALSE(listed(w.b));
    EXPECT_FALSE(listed(w.c));
}

// The teacher shares again and a helper program of the share dies (relaycast_win, then
// in a second share filehost_win): within two seconds the teacher is back home with a
// message naming it, and the share vanishes from the LAN: the pupils' DNS-SD browser
// loses it and its announcements stop.
TEST_F(GuiShareTest, AHelperThatDiesEndsTheShareForAllToSee) {
    World& w = W();
    const std::string encoded = QByteArray(kShareName).toBase64().toStdString();
    AnnouncementListener announcements(w.nodes.B().ns);
    ASSERT_TRUE(announcements.Bound());
    for (const char* helper : {"relaycast_win", "filehost_win"}) {
        SCOPED_TRACE(helper);
        ASSERT_TRUE(OnHomePage(w.a));
        ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_create_share"));
        Widget chooser;
        ASSERT_TRUE(WindowOf(w.a, "PreViewDialog", &chooser)) << "no chooser";
        ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_share"));
        ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.a); }, 20000)) << "the share did not start";

        // Seen from the pupils' machine: browsed and announced.
        guie2e::TestProcess browser;
        std::string line;
        ASSERT_TRUE(browser.Start(w.nodes.B().Enter({"/usr/bin/env", "-u", "QJ_LOOPBACK_ONLY",
                                                     std::string(QJ_TESTS_BIN_DIR) + "/dnssd_probe", "browse",
                                                     "_qjscreenshare._tcp"}),
                                  {"AVAHI_COMPAT_NOWARN=1"}));
        ASSERT_TRUE(browser.ReadLine(line, 10000));
        ASSERT_EQ(line, "browsing valid=1");
        const auto listed = [&](const std::string& services) {
            return services.find("|" + encoded + ",") != std::string::npos;
        };
        bool browsed = false;
        while (!browsed && browser.ReadLine(line, 15000))
            browsed = line.rfind("services", 0) == 0 && listed(line);
        ASSERT_TRUE(browsed) << "last list: " << line;
        announcements.Take(encoded);
        ASSERT_TRUE(WaitFor([&] { return announcements.Take(encoded) > 0; }, 5000)) << "no announcement";

        const pid_t pid = DescendantNamed(w.a.Pid(), helper);
        ASSERT_GT(pid, 0) << "no " << helper << " under the teacher's program";
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        const auto killed = std::chrono::steady_clock::now();
        Widget told;
        ASSERT_TRUE(WaitFor(
            [&] {
                return OnHomePage(w.a) && w.a.WaitWidget("label_msg", &told, 0, [](const Widget& l) {
                    return l.windowClass == "MessageBoxDialog";
                });
            },
            10000))
            << "the teacher was not told";
        const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
        printf("%s killed: home page and message after %.3f s\n", helper, after);
        EXPECT_LE(after, 2.0 * qjtest::kSanitizerTimeScale);
        EXPECT_EQ(told.text, QStringLiteral("共享已停止\n辅助程序意外退出：\n%1").arg(QString::fromLatin1(helper)));
        if (QDir().mkpath(QStringLiteral(QJ_GUI_E2E_ARTIFACTS)))
            w.desktopA.Screenshot().save(QStringLiteral(QJ_GUI_E2E_ARTIFACTS "/helper-ended-%1.png").arg(helper));

        bool gone = false;
        while (!gone && browser.ReadLine(line, 15000))
            gone = line.rfind("services", 0) == 0 && !listed(line);
        EXPECT_TRUE(gone) << "still browsed: " << line;
        browser.CloseStdin();
        // An announcement would come every second.
        announcements.Take(encoded);
        EXPECT_FALSE(WaitFor([&] { return announcements.Take(encoded) > 0; }, 2500)) << "still announced";

        ASSERT_TRUE(ClickOn(w.a, w.desktopA, "pushButton_ok", 10000,
                            [](const Widget& b) { return b.windowClass == "MessageBoxDialog"; }));
        ASSERT_TRUE(WaitFor([&] { return !w.a.Visible("MessageBoxDialog"); }, 5000));
    }
}

}  // namespace

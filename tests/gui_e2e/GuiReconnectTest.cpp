// A pupil's link that drops mid-lesson, as the pupils see it, driven only by X input on
// desktops of their own on the test LAN (tests/support/LanLab.h through GuiNode.h's
// topology): a teacher's program shares its desktop, two pupils' programs watch it, one
// at Qt's scale 1.0 in the window and one at 1.5 in full screen. Their links go down for
// 15 s: each shows "网络中断，正在重新连接…" over the last picture, with the time
// counting, and then the picture again, with nobody touching anything. When the teacher
// then really ends the share, right after, each pupil is told "共享已结束", also the one
// whose close frame is lost and the one whose link is down when the share ends and comes
// back 15 s later. The teacher, at Qt's scale 1.0 or 1.5 (the suite runs twice),
// sees who is cut off while every core is busy: a pupil whose link drops is marked
// "网络中断" in the member list within 5 s, in its place, and unmarked when its link
// returns; one cut long enough that the teacher's program lets it go stays listed, marked,
// in its place, and takes that place again when it comes back. The screens are kept in
// the test artefacts (reconnect-*.png, members-*.png); nothing runs a compositing manager.
// The steps build on each other and run in the order written.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

#include "BusyLoops.h"
#include "GuiNode.h"

namespace {

using guie2e::ClickOn;
using guie2e::Desktop;
using guie2e::NodePair;
using guie2e::Program;
using guie2e::WaitFor;
using guie2e::Widget;

const char kShareName[] = "Chemistry 2";
const QString kNotice = QStringLiteral("网络中断，正在重新连接…");
const QString kCutOff = QStringLiteral("网络中断");
constexpr int kOutageMs = 15000;

struct Pupil {
    guie2e::Node* node = nullptr;
    Desktop desktop;
    Program program;
    std::string scale;
    bool fullScreen = false;
};

struct World {
    NodePair nodes;
    Desktop desktopA;
    Program teacher;
    guie2e::TestProcess pattern;
    Pupil pupils[2];
};

// Named after the teacher's scale too: the suite's two runs may go side by side.
std::string Artifact(const std::string& name) { return guie2e::ScaledArtifact("reconnect-" + name); }

// The picture a pupil sees: its video widget (the full-screen view's when full screen).
bool VideoArea(Pupil& p, Widget* area) {
    const std::vector<std::string> keys = p.fullScreen
                                              ? std::vector<std::string>{"widget_full_opengl", "widget_full_painter"}
                                              : std::vector<std::string>{"widget_view_main"};
    return WaitFor(
        [&] {
            for (const std::string& key : keys)
                for (const Widget& w : p.program.Widgets(key))
                    if (w.w > 100 && w.h > 100) {
                        *area = w;
                        return true;
                    }
            return false;
        },
        5000);
}

// Of the pixels sampled in rect outside `except`, the share that look the same in both
// pictures (the last picture kept under the notice).
double SameShare(const QImage& a, const QImage& b, const QRect& rect, const QRect& except) {
    int same = 0, all = 0;
    for (int y = rect.top(); y <= rect.bottom(); y += 4)
        for (int x = rect.left(); x <= rect.right(); x += 4) {
            if (!a.rect().contains(x, y) || !b.rect().contains(x, y) || except.contains(x, y))
                continue;
            ++all;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            same += std::abs(qRed(p) - qRed(q)) < 24 && std::abs(qGreen(p) - qGreen(q)) < 24 &&
                    std::abs(qBlue(p) - qBlue(q)) < 24;
        }
    return all ? double(same) / all : 0;
}

// Pixels of rect as light as writing on the notice, and as dark as its box.
int CountPixels(const QImage& shot, const QRect& rect, const std::function<bool(int grey)>& want) {
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += shot.rect().contains(x, y) && want(qGray(shot.pixel(x, y)));
    return count;
}

class GuiReconnectTest : public guie2e::WorldSuite<World> {
protected:
    static void SetUpTestSuite() {
        World& w = NewWorld();
        if (!StartNodes(guie2e::Topology::Lab(2)))
            return;
        const char* scales[2] = {"1", "1.5"};
        // The relay keeps a silent viewer for 35 s, as the host keeps a silent member.
        std::vector<guie2e::Seat> seats = {guie2e::Seat("the teacher's", w.nodes.A(), w.desktopA, w.teacher)
                                               .Settings("tip.discovery=0\n")
                                               .Scaled()
                                               .Env({{"QJ_RELAY_SILENCE_MS", "35000"}})};
        for (int i = 0; i < 2; ++i) {
            Pupil& p = w.pupils[i];
            p.node = &w.nodes.Pupil(i);
            p.scale = scales[i];
            p.fullScreen = i == 1;
            seats.push_back(guie2e::Seat("the x" + p.scale + " pupil's", *p.node, p.desktop, p.program)
                                .Settings("meeting.user.name=Pupil" + std::to_string(i) + "\ntip.discovery=0\n")
                                .Scaled(p.scale));
        }
        StartSeats(seats);
    }

    void TearDown() override {
        if (!HasFailure() || !HaveWorld())
            return;
        guie2e::KeepScreensOfFailedStep({{"teacher", &W().desktopA},
                                         {"x" + W().pupils[0].scale, &W().pupils[0].desktop},
                                         {"x" + W().pupils[1].scale, &W().pupils[1].desktop}},
                                        Artifact);
        // Every program's whole log (a few hundred lines at most): the teacher's side says
        // who was let go, hung up, kept in a place or admitted, and when; what explains a
        // step's failure often happened steps before it.
        W().teacher.PrintLogTail(std::numeric_limits<size_t>::max());
        for (Pupil& p : W().pupils)
            p.program.PrintLogTail(std::numeric_limits<size_t>::max());
    }

    static bool OnSessionPage(Program& program) { return program.Visible("pushButton_exit_meeting"); }
    static bool OnHomePage(Program& program) { return program.Visible("pushButton_create_share"); }
    static bool Playing(Program& program) { return OnSessionPage(program) && !program.Visible("label_loading_video"); }
    // Still watching: on the session page, or in the full-screen view that hides it. A
    // program too busy to answer the inspector in time reads as watching nothing: those
    // who ask wait for it.
    static bool Watching(Pupil& p) {
        return p.fullScreen ? p.program.Visible("FullScreenViewWidget") : OnSessionPage(p.program);
    }
};

TEST_F(GuiReconnectTest, TheTeacherSharesAndThePupilsWatch) {
    World& w = W();
    Widget field;
    ASSERT_TRUE(w.teacher.Inspector().WaitSettled("lineEdit_create_share", &field, 10000));
    ASSERT_TRUE(w.desktopA.Click(field.cx(), field.cy()) && w.desktopA.Key("ctrl+a") && w.desktopA.Type(kShareName));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_create_share"));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_screen"));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_share"));
    ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.teacher); }, 20000)) << "the share did not start";
    // Something that moves on the teacher's screen: new pictures keep coming.
    ASSERT_TRUE(w.desktopA.StartX(w.pattern, {std::string(QJ_TESTS_BIN_DIR) + "/qj-screen-pattern", "0", "0", "480",
                                              "270"}));
    std::string ready;
    ASSERT_TRUE(w.pattern.WaitForPrefix("ready", ready, 10000));

    for (Pupil& p : w.pupils) {
        SCOPED_TRACE("scale " + p.scale);
        // A click that only brought a fresh window forward is given again, as a user would.
        Widget ip;
        bool asked = false;
        for (int attempt = 0; attempt < 3 && !asked; ++attempt)
            asked = ClickOn(p.program, p.desktop, "pushButton_manual_input") &&
                    p.program.Inspector().WaitSettled("lineEdit_IP", &ip, 5000);
        ASSERT_TRUE(asked) << "no address dialog";
        ASSERT_TRUE(p.desktop.Click(ip.cx(), ip.cy()) && p.desktop.Key("ctrl+a") && p.desktop.Type(w.nodes.A().address));
        ASSERT_TRUE(ClickOn(p.program, p.desktop, "pushButton_join_share"));
        ASSERT_TRUE(WaitFor([&] { return Playing(p.program); }, 30000)) << "no picture";
        if (p.fullScreen) {
            Widget view;
            ASSERT_TRUE(p.program.WaitWidget("widget_view_main", &view, 5000));
            ASSERT_TRUE(p.desktop.Move(view.cx(), view.cy()) && p.desktop.Move(view.cx() + 20, view.cy() + 10));
            ASSERT_TRUE(ClickOn(p.program, p.desktop, "pushButton_show_fullscreen"));
            ASSERT_TRUE(WaitFor([&] { return p.program.Visible("FullScreenViewWidget"); }, 10000));
        }
    }
}

TEST_F(GuiReconnectTest, APupilWhoseLinkDropsFor15SecondsGetsThePictureBackWithoutAClick) {
    World& w = W();
    using Clock = std::chrono::steady_clock;
    std::vector<QImage> before;
    for (Pupil& p : w.pupils)
        before.push_back(p.desktop.Screenshot());
    for (Pupil& p : w.pupils)
        w.nodes.Lab()->SetOutage(*p.node->lan, true);
    const auto down = Clock::now();
    for (size_t i = 0; i < 2; ++i) {
        Pupil& p = w.pupils[i];
        SCOPED_TRACE("scale " + p.scale);
        Widget notice;
        ASSERT_TRUE(p.program.WaitWidget("label_interrupted", &notice, 10000)) << "no notice";
        EXPECT_TRUE(notice.text.startsWith(kNotice)) << notice.text.toStdString();
        // Over the picture where the pupil watches: the window, or the full-screen view.
        EXPECT_EQ(notice.windowClass == QLatin1String("MainWindow"), !p.fullScreen) << notice.windowClass.toStdString();
        // The time counts on.
        Widget later;
        EXPECT_TRUE(p.program.WaitWidget("label_interrupted", &later, 5000,
                                         [&](const Widget& l) { return l.text != notice.text; }));
        Widget area;
        ASSERT_TRUE(VideoArea(p, &area));
        const QImage shot = p.desktop.Screenshot();
        shot.save(QString::fromStdString(Artifact(std::string(p.fullScreen ? "fullscreen" : "window") + "-x" + p.scale)));
        // The last picture stays around the notice (only the teacher's moving pattern,
        // a small part of it, may have moved on before the link went).
        const QRect box(notice.x, notice.y, notice.w, notice.h);
        EXPECT_GT(SameShare(before[i], shot, QRect(area.x, area.y, area.w, area.h), box), 0.85)
            << "the picture under the notice is not the last one";
        // The notice itself: writing, light on a dark box.
        const QRect inside = box.adjusted(6, 6, -6, -6);
        EXPECT_GT(CountPixels(shot, inside, [](int grey) { return grey > 200; }), 100) << "no writing";
        EXPECT_GT(CountPixels(shot, inside, [](int grey) { return grey < 100; }), inside.width() * inside.height() / 2)
            << "no dark box";
        EXPECT_TRUE(WaitFor([&] { return Watching(p); }, 10000));
    }
    // The link stays down for the whole outage, whatever the checks above took.
    const auto outage =
        std::chrono::milliseconds(kOutageMs) - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - down);
    if (outage.count() > 0)
        guie2e::SleepMs(int(outage.count()));
    for (Pupil& p : w.pupils)
        w.nodes.Lab()->SetOutage(*p.node->lan, false);
    const auto up = Clock::now();
    // Both pupils are watched at once, so that one's checks do not delay the other's time.
    double backAfter[2] = {-1, -1};
    WaitFor(
        [&] {
            for (int i = 0; i < 2; ++i)
                if (backAfter[i] < 0 && !w.pupils[i].program.Visible("label_interrupted"))
                    backAfter[i] = std::chrono::duration<double>(Clock::now() - up).count();
            return backAfter[0] >= 0 && backAfter[1] >= 0;
        },
        60000);
    for (int i = 0; i < 2; ++i) {
        Pupil& p = w.pupils[i];
        SCOPED_TRACE("scale " + p.scale);
        ASSERT_GE(backAfter[i], 0) << "the notice stayed";
        printf("scale %s: picture back %.1f s after the link\n", p.scale.c_str(), backAfter[i]);
        // New pictures: what the view shows changes (the teacher's pattern moves).
        Widget area;
        ASSERT_TRUE(VideoArea(p, &area));
        const QRect rect(area.x, area.y, area.w, area.h);
        const QImage first = p.desktop.Screenshot().copy(rect);
        EXPECT_TRUE(WaitFor([&] { return p.desktop.Screenshot().copy(rect) != first; }, 10000)) << "a still picture";
        p.desktop.Screenshot().save(
            QString::fromStdString(Artifact(std::string("back-") + (p.fullScreen ? "fullscreen" : "window") + "-x" + p.scale)));
        EXPECT_TRUE(WaitFor([&] { return Watching(p); }, 10000));
        EXPECT_FALSE(p.program.Visible("MessageBoxDialog"));
    }
}

// The teacher's member list: the members' rows after the host's own, or nothing when the
// list does not show or the program does not answer.
std::vector<Widget> MemberRows(Program& teacher) {
    std::vector<Widget> rows = teacher.Rows("listView");
    if (rows.empty() || rows.front().text != QStringLiteral("主持人（我）"))
        return {};
    rows.erase(rows.begin());
    return rows;
}

// The rows as "Pupil0 Pupil1!": a member marked cut off ends in "!", one the teacher's
// program let go and keeps in its place, marked, in "~".
std::string Listed(const std::vector<Widget>& rows) {
    std::string text;
    for (const Widget& row : rows) {
        text += (text.empty() ? "" : " ") + row.text.toStdString();
        if (row.shown == kCutOff)
            text += row.toolTip.contains(QStringLiteral("已断开")) ? "~" : "!";
    }
    return text;
}

// Pixels of rect in the mark's tag colour (#F08C00), and pixels as dark as plain writing
// (#666666, which a greyed name, #B3B3B3, never reaches, even at its edges).
int TagPixels(const QImage& shot, const QRect& rect) {
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (!shot.rect().contains(x, y))
                continue;
            const QRgb p = shot.pixel(x, y);
            count += std::abs(qRed(p) - 0xF0) < 30 && std::abs(qGreen(p) - 0x8C) < 30 && qBlue(p) < 60;
        }
    return count;
}
int DarkPixels(const QImage& shot, const QRect& rect) {
    return CountPixels(shot, rect, [](int grey) { return grey < 150; });
}

TEST_F(GuiReconnectTest, TheTeacherSeesWhoIsCutOffInTheirPlaces) {
    World& w = W();
    using Clock = std::chrono::steady_clock;
    Pupil& cut = w.pupils[0];
    // Both pupils are listed as they joined, nobody marked.
    std::string listed;
    ASSERT_TRUE(WaitFor([&] { return (listed = Listed(MemberRows(w.teacher))) == "Pupil0 Pupil1"; }, 20000)) << listed;
    qjtest::BusyLoops busy(2 * qjtest::BusyLoops::Cores());
    ASSERT_GT(busy.count(), 0);

    // A short cut: marked within 5 s, in its place, and unmarked once its link is back.
    ASSERT_TRUE(w.nodes.Lab()->SetOutage(*cut.node->lan, true));
    auto down = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return (listed = Listed(MemberRows(w.teacher))) == "Pupil0! Pupil1"; }, 10000)) << listed;
    double markedAfter = std::chrono::duration<double>(Clock::now() - down).count();
    printf("teacher at scale %.1f: the cut pupil marked %.1f s into the cut\n", guie2e::TeacherScale(), markedAfter);
    EXPECT_LE(markedAfter, 5.0);
    // What the teacher sees: the row greyed with its tag, the other row as it was.
    {
        const std::vector<Widget> rows = MemberRows(w.teacher);
        ASSERT_EQ(rows.size(), 2u);
        const QImage shot = w.desktopA.Screenshot();
        shot.save(QString::fromStdString(guie2e::ScaledArtifact("members-cut")));
        const QRect marked(rows[0].x, rows[0].y, rows[0].w, rows[0].h);
        const QRect plain(rows[1].x, rows[1].y, rows[1].w, rows[1].h);
        shot.copy(marked.united(plain).adjusted(-20, -60, 20, 20))
            .save(QString::fromStdString(guie2e::ScaledArtifact("members-cut-list")));
        EXPECT_GT(TagPixels(shot, marked), marked.height() * 4) << "no tag on the marked row";
        EXPECT_EQ(TagPixels(shot, plain), 0) << "a tag on a member that is not cut off";
        EXPECT_LT(DarkPixels(shot, marked), 10) << "the marked member's name is not greyed";
        EXPECT_GT(DarkPixels(shot, plain), 30) << "the other member's name is not written plainly";
    }
    const int shortCutMs = 15000;
    guie2e::SleepMs(std::max(0, shortCutMs - int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - down).count())));
    EXPECT_EQ(Listed(MemberRows(w.teacher)), "Pupil0! Pupil1");
    ASSERT_TRUE(w.nodes.Lab()->SetOutage(*cut.node->lan, false));
    auto up = Clock::now();
    EXPECT_TRUE(WaitFor([&] { return (listed = Listed(MemberRows(w.teacher))) == "Pupil0 Pupil1"; }, 15000)) << listed;
    printf("unmarked %.1f s after the link came back\n", std::chrono::duration<double>(Clock::now() - up).count());
    ASSERT_TRUE(WaitFor([&] { return Playing(cut.program); }, 30000)) << "the pupil has no picture again";

    // A cut long enough that the teacher's program lets the pupil go: it stays listed,
    // marked, in its place, and takes that place again when it comes back by itself.
    ASSERT_TRUE(w.nodes.Lab()->SetOutage(*cut.node->lan, true));
    down = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return (listed = Listed(MemberRows(w.teacher))) == "Pupil0! Pupil1"; }, 10000)) << listed;
    markedAfter = std::chrono::duration<double>(Clock::now() - down).count();
    EXPECT_LE(markedAfter, 5.0);
    const int longCutMs = 58000;
    ASSERT_TRUE(WaitFor([&] { return (listed = Listed(MemberRows(w.teacher))) == "Pupil0~ Pupil1"; }, longCutMs - 6000))
        << "the pupil was not let go and kept in its place: " << listed;
    printf("let go and kept in its place %.1f s into the cut\n", std::chrono::duration<double>(Clock::now() - down).count());
    w.desktopA.Screenshot().save(QString::fromStdString(guie2e::ScaledArtifact("members-left")));
    guie2e::SleepMs(std::max(0, longCutMs - int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - down).count())));
    ASSERT_TRUE(w.nodes.Lab()->SetOutage(*cut.node->lan, false));
    up = Clock::now();
    EXPECT_TRUE(WaitFor([&] { return (listed = Listed(MemberRows(w.teacher))) == "Pupil0 Pupil1"; }, 40000))
        << "the pupil did not come back in its place: " << listed;
    printf("back in its place %.1f s after the link came back\n", std::chrono::duration<double>(Clock::now() - up).count());
    w.desktopA.Screenshot().save(QString::fromStdString(guie2e::ScaledArtifact("members-back")));
    EXPECT_TRUE(WaitFor([&] { return Playing(cut.program); }, 30000)) << "the pupil has no picture again";
}

// Loses (or no longer loses) what the share's ports send into a pupil's namespace, but
// their resets: a close frame never comes, a torn-down connection still says so. The
// pictures, the sound and the LAN's announcements come as before.
bool LoseShareConnections(const Pupil& p, bool lose) {
    const std::string nft = "ip netns exec " + p.node->ns + " /usr/sbin/nft ";
    return guie2e::RunQuiet(lose ? nft + "'add table inet qjlost; add chain inet qjlost in "
                                         "{ type filter hook input priority 0; }; "
                                         "add rule inet qjlost in tcp sport 9501-9600 tcp flags & rst == 0 drop'"
                                 : nft + "delete table inet qjlost") == 0;
}

TEST_F(GuiReconnectTest, APupilWhoseTeacherEndedTheShareIsToldSo) {
    World& w = W();
    // Right after the outage: what the teacher's program sent while the links were down
    // may still wait for a retransmission that backed off to many seconds, and the close
    // frame behind it with it. The first pupil surely never gets its close frame, as one
    // that waited longer than the teacher's program kept the connection. It learns of the
    // end once its connection is found gone: at once from a reset, or only when its play,
    // without pictures, is given up (32 s) and the share's port refuses the new join.
    Pupil& lost = w.pupils[0];
    ASSERT_TRUE(LoseShareConnections(lost, true));
    struct Restore {
        Pupil& p;
        ~Restore() { LoseShareConnections(p, false); }
    } restore{lost};
    // The second pupil's link is down when the share ends, and for a while after: it
    // misses the close frame and the share's goodbye on the LAN alike, and learns of the
    // end only once its link is back.
    Pupil& cut = w.pupils[1];
    ASSERT_TRUE(w.nodes.Lab()->SetOutage(*cut.node->lan, true));
    struct Reconnect {
        World& w;
        Pupil& p;
        ~Reconnect() { w.nodes.Lab()->SetOutage(*p.node->lan, false); }
    } reconnect{w, cut};
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_exit_meeting"));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_ok", 10000,
                        [](const Widget& b) { return b.windowClass == "MessageBoxDialog"; }));
    ASSERT_TRUE(WaitFor([&] { return OnHomePage(w.teacher); }, 20000)) << "the share did not end";
    guie2e::SleepMs(kOutageMs);
    EXPECT_FALSE(cut.program.Visible("MessageBoxDialog")) << "the cut pupil was told something while cut off";
    ASSERT_TRUE(w.nodes.Lab()->SetOutage(*cut.node->lan, false));
    for (Pupil& p : w.pupils) {
        SCOPED_TRACE("scale " + p.scale);
        Widget told;
        ASSERT_TRUE(p.program.WaitWidget("label_msg", &told, 50000,
                                         [](const Widget& l) { return l.windowClass == "MessageBoxDialog"; }))
            << "the pupil was not told";
        EXPECT_EQ(told.text, QStringLiteral("共享已结束"));
        EXPECT_TRUE(OnHomePage(p.program));
        EXPECT_FALSE(p.program.Visible("label_interrupted"));
        p.desktop.Screenshot().save(QString::fromStdString(Artifact("ended-x" + p.scale)));
    }
}

}  // namespace

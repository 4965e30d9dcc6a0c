// The words and controls a teacher and a pupil meet in a lesson, driven only by X
// input on desktops of their own without a compositing manager: the teacher on
// 1920x1080, the pupil on a 1366x768 laptop screen, both programs at the scale
// QJ_GUI_TEACHER_SCALE gives (Qt's QT_SCALE_FACTOR; one ctest entry at 1.0, one at
// 1.5):
//   - one word for sharing, 共享, on every window met; the chooser says "创建共享";
//   - the teacher's address is in sight on the session page, as the pupil must type it;
//   - the pupil's address field starts empty with its hint, and the button says
//     "加入共享";
//   - the pupil's full-screen and back buttons stay in sight without a moving
//     pointer, and say what they do;
//   - a member's menu opens beside the name, not over it;
//   - 确认 and 取消 of the member selection look as enabled as they are;
//   - the dashed frame of a shared area never covers the source chooser, also once
//     the frame has raised itself again;
//   - switching from the area to the whole screen, the pupil says "正在切换共享内容…"
//     over the last picture until the whole screen shows;
//   - the whiteboard button says the board is on its way until the board shows (the
//     board held stopped meanwhile, as a machine too busy to run it holds it).
// Screens are kept in build/test-artifacts/gui_e2e (controls-*.png). The steps build
// on each other and run in the order written.
#include <gtest/gtest.h>

#include <QDir>

#include <signal.h>

#include <QDirIterator>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "GuiNode.h"
#include "PictureMatch.h"
// Last: it brings Xlib, whose macros would clash with the headers above.
#include "NodeScreen.h"

namespace {

using guie2e::ClickOn;
using guie2e::Desktop;
using guie2e::NodePair;
using guie2e::OnSessionPage;
using guie2e::Program;
using guie2e::TypeInto;
using guie2e::WaitFor;
using guie2e::Widget;
using guie2e::WindowOf;

const char kShareName[] = "History 6";
constexpr int kPupilWidth = 1366, kPupilHeight = 768;
// The shared area in device pixels, where the source chooser (in the middle of the
// teacher's screen) opens over the left part of the frame around it, at both scales.
constexpr int kAreaX = 700, kAreaY = 400, kAreaW = 900, kAreaH = 300;
const QColor kTheme(0x22, 0xB5, 0x91);
// The dashed frame's light blue, which nothing else on the teacher's screen has.
const QColor kFrameBlue(2, 160, 255);
// The frame raises itself above every window this often (SelectorLib::kFrameRaisePeriodMs).
constexpr int kFrameRaiseMs = 10000;

struct World {
    NodePair nodes;
    Desktop desktopA, desktopB;
    Program teacher, pupil;
    guie2e::NodeScreen screenA, screenB;
};

std::string Artifact(const std::string& name) { return guie2e::ScaledArtifact("controls-" + name); }

QRect RectOf(const Widget& w) { return QRect(w.x, w.y, w.w, w.h); }

bool Near(QRgb c, const QColor& want, int tolerance) {
    return std::abs(qRed(c) - want.red()) <= tolerance && std::abs(qGreen(c) - want.green()) <= tolerance &&
           std::abs(qBlue(c) - want.blue()) <= tolerance;
}

// Pixels of area (screen pixels) in the picture near the colour.
int CountNear(const QImage& image, const QRect& area, const QColor& colour, int tolerance) {
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += Near(image.pixel(x, y), colour, tolerance);
    return count;
}

class GuiControlsTest : public guie2e::WorldSuite<World> {
protected:
    static void SetUpTestSuite() {
        World& w = NewWorld();
        if (!StartNodes())
            return;
        // The teacher shared this area before: the selection starts there.
        const std::string area = "SelectRect=" + std::to_string(kAreaX) + "," + std::to_string(kAreaY) + "," +
                                 std::to_string(kAreaW) + "," + std::to_string(kAreaH) + "\n";
        if (!StartSeats({guie2e::Seat("the teacher's", w.nodes.A(), w.desktopA, w.teacher)
                             .Settings(area + "tip.discovery=0\n")
                             .Scaled(),
                         guie2e::Seat("the pupil's", w.nodes.B(), w.desktopB, w.pupil)
                             .Screen(kPupilWidth, kPupilHeight)
                             .Settings("meeting.user.name=Pupil\ntip.discovery=0\n")
                             .Scaled()}))
            return;
        if (!w.screenA.Open(w.nodes.A().ns, w.desktopA.Display()) ||
            !w.screenB.Open(w.nodes.B().ns, w.desktopB.Display()))
            Fail("the screens cannot be read");
    }

    void TearDown() override {
        if (HaveWorld())
            guie2e::KeepScreensOfFailedStep(W().desktopA, W().desktopB, Artifact);
    }


    // No window, button, label or hint the program shows now says 分享.
    static void ExpectOneWordForSharing(Program& program, const char* where) {
        for (const char* cls : {"QLabel", "QAbstractButton", "QLineEdit"})
            for (const Widget& w : program.Widgets(cls))
                for (const QString& text : {w.text, w.toolTip, w.placeholder})
                    EXPECT_FALSE(text.contains(QStringLiteral("分享")))
                        << where << ": " << w.name.toStdString() << " says \"" << text.toStdString() << "\"";
        for (const QJsonValue& v : program.Ask("windows").value("windows").toArray()) {
            const QString title = v.toObject().value("title").toString();
            EXPECT_FALSE(title.contains(QStringLiteral("分享"))) << where << ": a window titled " << title.toStdString();
        }
    }

    // Hovers a widget as a hand brings the pointer, and waits for its tool-tip.
    static bool ToolTipShows(Program& program, const Desktop& desktop, const Widget& widget, const QString& tip) {
        desktop.Move(widget.cx() - 60, widget.cy() - 60);
        desktop.Move(widget.cx(), widget.cy());
        desktop.Move(widget.cx() + 2, widget.cy() + 1);
        Widget label;
        return program.WaitWidget("QTipLabel", &label, 8000, [&](const Widget& l) { return l.text == tip; });
    }
};

// The teacher shares an area; the chooser and the session page speak of 共享, and the
// page shows the address pupils type.
TEST_F(GuiControlsTest, TheTeacherSharesAnAreaAndItsAddressIsInSight) {
    World& w = W();
    ASSERT_TRUE(TypeInto(w.teacher, w.desktopA, "lineEdit_create_share", kShareName));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_create_share"));
    Widget chooser, title;
    ASSERT_TRUE(WindowOf(w.teacher, "PreViewDialog", &chooser));
    ASSERT_TRUE(w.teacher.WaitWidget("label_preview_title", &title, 5000));
    EXPECT_EQ(title.text, QStringLiteral("创建共享"));
    ExpectOneWordForSharing(w.teacher, "the chooser");
    w.desktopA.Screenshot(chooser.window).save(QString::fromStdString(Artifact("chooser-create")));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_area"));
    Widget bar;
    ASSERT_TRUE(w.teacher.Inspector().WaitSettled("RectSelectMenu", &bar, 10000));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "toolButton_ok"));
    ASSERT_TRUE(WaitFor([&] { return WindowOf(w.teacher, "PreViewDialog", &chooser, 0); }, 10000));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_share"));
    ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.teacher); }, 30000)) << "the share did not start";

    Widget address;
    ASSERT_TRUE(w.teacher.WaitWidget("pushButton_ip", &address, 5000));
    EXPECT_TRUE(address.text.contains(QString::fromStdString(w.nodes.A().address)))
        << "the session page shows \"" << address.text.toStdString() << "\", not the address "
        << w.nodes.A().address;
    EXPECT_FALSE(address.toolTip.isEmpty());
    // Whole on the button, not cut at its edge.
    EXPECT_GE(address.w, qRound(address.advance * guie2e::TeacherScale()))
        << "the address is cut: " << address.w << " px for text " << address.advance << " px wide";
    ExpectOneWordForSharing(w.teacher, "the session page");
    Widget main;
    ASSERT_TRUE(WindowOf(w.teacher, "MainWindow", &main));
    w.desktopA.Screenshot(main.window).save(QString::fromStdString(Artifact("host-page")));
}

// The pupil meets an empty address field with its hint, and joins by typing the
// address the teacher's page shows.
TEST_F(GuiControlsTest, ThePupilsAddressFieldIsEmptyWithItsHint) {
    World& w = W();
    // A click that only brought a fresh window forward is given again, as a user would.
    Widget field, join, dialog;
    bool asked = false;
    for (int attempt = 0; attempt < 3 && !asked; ++attempt)
        asked = ClickOn(w.pupil, w.desktopB, "pushButton_manual_input") &&
                w.pupil.Inspector().WaitSettled("lineEdit_IP", &field, 5000);
    ASSERT_TRUE(asked) << "no address dialog";
    EXPECT_EQ(field.text, QString()) << "the field holds text the pupil must delete first";
    EXPECT_EQ(field.placeholder, QStringLiteral("输入共享端IP地址"));
    ASSERT_TRUE(w.pupil.WaitWidget("pushButton_join_share", &join, 5000));
    EXPECT_EQ(join.text, QStringLiteral("加入共享"));
    EXPECT_FALSE(join.enabled) << "joining with no address";
    ExpectOneWordForSharing(w.pupil, "the address dialog");
    ASSERT_TRUE(WindowOf(w.pupil, "InputIPDialog", &dialog));
    w.desktopB.Screenshot(dialog.window).save(QString::fromStdString(Artifact("address-dialog")));

    Widget address;
    ASSERT_TRUE(w.teacher.WaitWidget("pushButton_ip", &address, 5000));
    // Whatever the field held is replaced, so the steps after this one meet a member.
    ASSERT_TRUE(w.desktopB.Click(field.cx(), field.cy()) && w.desktopB.Key("ctrl+a") &&
                w.desktopB.Type(w.nodes.A().address));
    ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_join_share", 10000,
                        [](const Widget& b) { return b.enabled; }));
    ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.pupil) && !w.pupil.Visible("label_loading_video"); }, 30000))
        << "the pupil has no picture";
    ExpectOneWordForSharing(w.pupil, "the pupil's session page");
}

// The full-screen button and the one back stay in sight with the pointer at rest
// away from them, and say what they do.
TEST_F(GuiControlsTest, TheFullScreenButtonsStayInSightAndSayWhatTheyDo) {
    World& w = W();
    const struct {
        const char* button;
        const char* tip;
        const char* shot;
    } steps[] = {{"pushButton_show_fullscreen", "全屏观看，按 Esc 退出", "pupil-window"},
                 {"pushButton_show_normal", "退出全屏（Esc）", "pupil-full-screen"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.button);
        Widget button;
        ASSERT_TRUE(w.pupil.Inspector().WaitSettled(step.button, &button, 10000)) << "not in sight";
        // The pointer crosses the picture and rests in a corner of the screen.
        ASSERT_TRUE(w.desktopB.Move(kPupilWidth / 2, kPupilHeight / 2) &&
                    w.desktopB.Move(kPupilWidth / 2 + 30, kPupilHeight / 2 + 20) && w.desktopB.Move(2, 2));
        EXPECT_FALSE(WaitFor([&] { return !w.pupil.Visible(step.button); }, 5000))
            << "the button went while the pointer rested";
        const QImage shot = w.screenB.Area(0, 0, kPupilWidth, kPupilHeight);
        shot.save(QString::fromStdString(Artifact(step.shot)));
        // Drawn where it is: light writing on its dark ground.
        const QRect drawn = RectOf(button).adjusted(4, 4, -4, -4);
        EXPECT_GT(CountNear(shot, drawn, Qt::white, 60), 10) << "no writing on the button";
        EXPECT_TRUE(ToolTipShows(w.pupil, w.desktopB, button, QString::fromUtf8(step.tip))) << "no tool-tip";
        w.screenB.Area(0, 0, kPupilWidth, kPupilHeight)
            .save(QString::fromStdString(Artifact(std::string(step.shot) + "-tip")));
        ASSERT_TRUE(w.desktopB.Click(button.cx(), button.cy()));
        const bool full = std::string(step.button) == "pushButton_show_fullscreen";
        ASSERT_TRUE(WaitFor([&] { return w.pupil.Visible("FullScreenViewWidget") == full; }, 10000));
    }
}

// The teacher's menu for a member opens beside the member's name.
TEST_F(GuiControlsTest, AMembersMenuOpensBesideTheName) {
    World& w = W();
    Widget row, menu;
    ASSERT_TRUE(guie2e::RowNamed(w.teacher, "listView", QStringLiteral("Pupil"), &row, 15000));
    ASSERT_TRUE(w.desktopA.Click(row.cx(), row.cy(), 3));
    ASSERT_TRUE(w.teacher.WaitWidget("QMenu", &menu, 5000));
    EXPECT_FALSE(RectOf(menu).intersects(RectOf(row)))
        << "the menu at " << menu.x << "," << menu.y << " " << menu.w << "x" << menu.h << " covers the row at "
        << row.x << "," << row.y << " " << row.w << "x" << row.h;
    EXPECT_LE(std::abs(menu.y - row.y), row.h) << "the menu is not level with the row";
    EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(RectOf(menu))) << "off the screen";
    w.desktopA.Screenshot().save(QString::fromStdString(Artifact("member-menu")));
    ASSERT_TRUE(w.desktopA.Key("Escape"));
    EXPECT_TRUE(WaitFor([&] { return !w.teacher.Visible("QMenu"); }, 5000));
}

// 确认 in the theme's colour, 取消 outlined in it: neither looks disabled.
TEST_F(GuiControlsTest, TheSelectionButtonsLookEnabled) {
    World& w = W();
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_batch"));
    Widget ok, cancel;
    ASSERT_TRUE(w.teacher.Inspector().WaitSettled("pushButton_view_select_ok", &ok, 10000));
    ASSERT_TRUE(w.teacher.WaitWidget("pushButton_view_select_cancel", &cancel, 5000));
    EXPECT_TRUE(ok.enabled && cancel.enabled);
    // Away from both, so neither shows its hover look.
    ASSERT_TRUE(w.desktopA.Move(5, 1075));
    QImage shot;
    const bool themed = WaitFor(
        [&] {
            shot = w.screenA.Area(0, 0, 1920, 1080);
            const QRect inner = RectOf(ok).adjusted(3, 3, -3, -3);
            return CountNear(shot, inner, kTheme, 16) * 2 > inner.width() * inner.height();
        },
        5000);
    EXPECT_TRUE(themed) << "确认 is not in the theme's colour";
    EXPECT_GT(CountNear(shot, RectOf(cancel), kTheme, 16), 2 * (cancel.w + cancel.h) / 2)
        << "取消 has neither a theme outline nor theme writing";
    Widget main;
    ASSERT_TRUE(WindowOf(w.teacher, "MainWindow", &main));
    w.desktopA.Screenshot(main.window).save(QString::fromStdString(Artifact("selection-buttons")));
    ASSERT_TRUE(w.desktopA.Click(cancel.cx(), cancel.cy()));
    EXPECT_TRUE(WaitFor([&] { return !w.teacher.Visible("widget_view_select_user"); }, 5000));
}

// The teacher opens the chooser again over the shared area: the frame around the
// area stays off it, also after the frame raised itself again above every window.
TEST_F(GuiControlsTest, TheAreaFrameNeverCoversTheChooser) {
    World& w = W();
    // The frame is there around the area while nothing is over it.
    QImage shot;
    ASSERT_TRUE(WaitFor(
        [&] {
            shot = w.screenA.Area(0, 0, 1920, 1080);
            return CountNear(shot, QRect(kAreaX - 10, kAreaY - 10, kAreaW + 20, 12), kFrameBlue, 30) > 50;
        },
        10000))
        << "no frame around the shared area";
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_change_source"));
    Widget chooser, title;
    ASSERT_TRUE(w.teacher.Inspector().WaitSettled("PreViewDialog", &chooser, 10000));
    ASSERT_TRUE(w.teacher.WaitWidget("label_preview_title", &title, 5000));
    EXPECT_EQ(title.text, QStringLiteral("切换共享内容"));
    ASSERT_TRUE(RectOf(chooser).intersects(QRect(kAreaX - 10, kAreaY - 10, kAreaW + 20, kAreaH + 20)));
    // Watched for longer than the frame takes to raise itself again.
    int worst = 0;
    WaitFor(
        [&] {
            WindowOf(w.teacher, "PreViewDialog", &chooser, 0);
            shot = w.screenA.Area(0, 0, 1920, 1080);
            worst = std::max(worst, CountNear(shot, RectOf(chooser), kFrameBlue, 30));
            return false;
        },
        kFrameRaiseMs + 3000);
    EXPECT_EQ(worst, 0) << "frame pixels over the chooser";
    // The part of the frame beside the chooser stays.
    EXPECT_GT(CountNear(shot, QRect(chooser.x + chooser.w, kAreaY - 10, 1920, kAreaH + 20), kFrameBlue, 30), 50)
        << "the frame went also where the chooser is not";
    shot.save(QString::fromStdString(Artifact("chooser-over-area")));
    ExpectOneWordForSharing(w.teacher, "the chooser");
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_cancel", 10000,
                        [](const Widget& b) { return b.windowClass == QLatin1String("PreViewDialog"); }));
    ASSERT_TRUE(WaitFor([&] { return !w.teacher.Visible("PreViewDialog"); }, 10000));
    // Whole again once the chooser is gone.
    EXPECT_TRUE(WaitFor(
        [&] {
            shot = w.screenA.Area(0, 0, 1920, 1080);
            return CountNear(shot, QRect(kAreaX - 10, kAreaY - 10, kAreaW + 20, 12), kFrameBlue, 30) > 50 &&
                   CountNear(shot, QRect(kAreaX - 10, kAreaY + kAreaH - 2, kAreaW + 20, 12), kFrameBlue, 30) > 50;
        },
        10000))
        << "the frame did not come back whole";
}

// A program the teacher's program started (the whiteboard, the relay): found by its
// name and the teacher's settings folder in its environment. 0 while there is none.
pid_t TeachersHelper(const Desktop& teacherDesktop, const QByteArray& name) {
    const QByteArray config = QByteArray("XDG_CONFIG_HOME=") + teacherDesktop.Get("XDG_CONFIG_HOME").c_str();
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString folder = processes.next();
        bool numeric = false;
        const pid_t pid = QFileInfo(folder).fileName().toInt(&numeric);
        if (!numeric)
            continue;
        QFile comm(folder + QStringLiteral("/comm")), environ(folder + QStringLiteral("/environ"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name ||
            !environ.open(QIODevice::ReadOnly))
            continue;
        if (environ.readAll().split('\0').contains(config))
            return pid;
    }
    return 0;
}

pid_t TeachersBoard(const Desktop& teacherDesktop) { return TeachersHelper(teacherDesktop, "QJWhiteBoardSS"); }

// How much of the pupil's picture is the teacher's whole screen as it is now: the
// screen fitted into the picture area (its shape kept, centred), compared pixel by
// pixel.
double ShowsTeachersScreen(const QImage& pupilShot, const QRect& area, const QImage& teacherShot) {
    const double s = std::min(area.width() / 1920.0, area.height() / 1080.0);
    const QSize size(qRound(1920 * s), qRound(1080 * s));
    const QRect fitted(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                       size.width(), size.height());
    // A margin off each edge: the scaling's blur at the picture's border is no fault.
    const QRect inner = fitted.adjusted(4, 4, -4, -4);
    const QImage wanted = teacherShot.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .copy(inner.translated(-fitted.topLeft()));
    return qjtest::MatchingShare(pupilShot.copy(inner), wanted, 40);
}

// The teacher switches from the area to the whole screen. The relay is held stopped
// meanwhile, so the new pictures cannot reach the pupil: the pupil says the share is
// changing over the area's last picture, and keeps saying it until the relay goes on
// and the whole screen shows.
TEST_F(GuiControlsTest, ThePupilIsToldOfASwitchUntilTheNewSourceShows) {
    World& w = W();
    Widget area;
    ASSERT_TRUE(guie2e::PictureArea(w.pupil, false, &area, 10000));
    const QRect around = RectOf(area).adjusted(4, 4, -4, -4);
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_change_source"));
    Widget chooser;
    ASSERT_TRUE(w.teacher.Inspector().WaitSettled("PreViewDialog", &chooser, 10000));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_screen"));
    const pid_t relay = TeachersHelper(w.desktopA, "relaycast_win");
    ASSERT_NE(relay, 0) << "the teacher's relay is not found";
    ASSERT_EQ(kill(relay, SIGSTOP), 0);
    // The pupil's last picture, once the pictures on their way have come: the viewer may
    // still hold some for its playout delay or a resend, so it must stay unchanged a while.
    QImage before, previous;
    auto unchangedSince = std::chrono::steady_clock::now();
    WaitFor(
        [&] {
            before = w.screenB.Area(0, 0, kPupilWidth, kPupilHeight);
            const auto now = std::chrono::steady_clock::now();
            if (previous.isNull() || qjtest::MatchingShare(before.copy(around), previous.copy(around)) < 0.995)
                unchangedSince = now;
            previous = before;
            return now - unchangedSince >= std::chrono::milliseconds(800);
        },
        6000);
    const auto clicked = std::chrono::steady_clock::now();
    const auto msSince = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    };
    const bool chose = ClickOn(w.teacher, w.desktopA, "pushButton_share", 10000,
                               [](const Widget& b) { return b.windowClass == QLatin1String("PreViewDialog"); });
    // The teacher's page says so as well, until the new source streams (briefly on a
    // quick machine: looked at when caught, not required, and not waited for while the
    // relay is held).
    if (chose && w.teacher.Visible("label_switching"))
        w.desktopA.Screenshot().save(QString::fromStdString(Artifact("switch-teacher")));
    Widget notice;
    const bool told = chose && w.pupil.WaitWidget("label_switching", &notice, 10000);
    const double toldMs = msSince(clicked);
    QImage shot = w.screenB.Area(0, 0, kPupilWidth, kPupilHeight);
    shot.save(QString::fromStdString(Artifact("switch-notice")));
    // On a busy machine the held relay may last long enough for the notice of stopped
    // pictures too; what it covers is not compared either.
    Widget interrupted;
    const bool cut = w.pupil.WaitWidget("label_interrupted", &interrupted, 0);
    // Still told while nothing new can come (for less than the pupil takes to say its
    // pictures stopped).
    const bool stayed = told && !WaitFor([&] { return !w.pupil.Visible("label_switching"); }, 600);
    kill(relay, SIGCONT);
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(chose);
    ASSERT_TRUE(told) << "the pupil was not told of the switch";
    EXPECT_TRUE(stayed) << "the notice went before the new source could show";
    EXPECT_EQ(notice.text, QStringLiteral("正在切换共享内容…"));
    // Over the last picture, which stays in sight around it.
    QImage kept = shot.copy(around), old = before.copy(around);
    std::vector<QRect> hidden = {RectOf(notice).translated(-around.topLeft()).adjusted(-4, -4, 4, 4)};
    if (cut)
        hidden.push_back(RectOf(interrupted).translated(-around.topLeft()).adjusted(-8, -8, 8, 8));
    for (const QRect& rect : hidden)
        for (QImage* image : {&kept, &old})
            for (int y = std::max(0, rect.top()); y <= std::min(image->height() - 1, rect.bottom()); ++y)
                for (int x = std::max(0, rect.left()); x <= std::min(image->width() - 1, rect.right()); ++x)
                    image->setPixel(x, y, 0);
    EXPECT_GE(qjtest::MatchingShare(kept, old), 0.95) << "the last picture did not stay under the notice";

    // The whole screen, and no notice any more.
    double share = 0;
    const bool shows = WaitFor(
        [&] {
            if (w.pupil.Visible("label_switching") || !guie2e::PictureArea(w.pupil, false, &area, 0))
                return false;
            const QImage teacher = w.screenA.Area(0, 0, 1920, 1080);
            shot = w.screenB.Area(0, 0, kPupilWidth, kPupilHeight);
            share = ShowsTeachersScreen(shot, RectOf(area), teacher);
            return share >= 0.85;
        },
        20000);
    shot.save(QString::fromStdString(Artifact("switch-done")));
    printf("switch: the pupil told %.0f ms after the click; the whole screen %.0f ms after the relay went on (%.0f %% "
           "alike)\n",
           toldMs, msSince(released), share * 100);
    EXPECT_TRUE(shows) << "the pupil does not show the teacher's whole screen after the switch (" << share * 100
                       << " % alike)";
    // The teacher's program's own account of the switch's steps, from the click on 共享.
    std::ifstream log(w.teacher.LogPath());
    for (std::string line; std::getline(log, line);)
        if (line.find("source changed") != std::string::npos || line.rfind("[switch]", 0) == 0)
            printf("%s\n", line.c_str());
    EXPECT_LT(ShowsTeachersScreen(before, RectOf(area), w.screenA.Area(0, 0, 1920, 1080)), 0.85)
        << "the area's picture passed for the whole screen: the comparison tells nothing";
}

// Last, as the whiteboard takes the inspector's socket over once it runs.
TEST_F(GuiControlsTest, TheWhiteboardButtonSaysTheBoardIsOnItsWayUntilItShows) {
    World& w = W();
    Widget button;
    ASSERT_TRUE(w.teacher.Inspector().WaitSettled("pushButton_white_board", &button, 10000));
    EXPECT_EQ(button.text, QStringLiteral("画板"));
    // The pointer off the button, so its picture is the plain one.
    ASSERT_TRUE(w.desktopA.Move(5, 1075));
    const QRect plain = RectOf(button);
    const QImage before = w.screenA.Area(plain.x(), plain.y(), plain.width(), plain.height());
    ASSERT_TRUE(w.desktopA.Click(button.cx(), button.cy()));
    ASSERT_TRUE(w.desktopA.Move(5, 1075));
    pid_t board = 0;
    ASSERT_TRUE(WaitFor([&] { return (board = TeachersBoard(W().desktopA)) != 0; }, 10000)) << "no whiteboard started";
    ASSERT_EQ(kill(board, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{board};
    EXPECT_TRUE(w.teacher.WaitWidget("pushButton_white_board", &button, 5000,
                                     [](const Widget& b) { return b.text == QStringLiteral("打开中…"); }))
        << "the button says nothing while the board opens: \"" << button.text.toStdString() << "\"";
    EXPECT_FALSE(w.teacher.WaitWidget("pushButton_white_board", &button, 2000,
                                      [](const Widget& b) { return b.text != QStringLiteral("打开中…"); }))
        << "the sign went while the board was not there";
    Widget main;
    ASSERT_TRUE(WindowOf(w.teacher, "MainWindow", &main));
    w.desktopA.Screenshot(main.window).save(QString::fromStdString(Artifact("whiteboard-opening")));
    kill(board, SIGCONT);
    // Back to its word once the board is up: read off the screen, as the inspector
    // may be answering from the board by now.
    double same = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            same = qjtest::MatchingShare(w.screenA.Area(plain.x(), plain.y(), plain.width(), plain.height()), before);
            return same >= 0.95;
        },
        20000))
        << "the sign stays after the board opened (" << same << " of the button as before)";
    w.desktopA.Screenshot().save(QString::fromStdString(Artifact("whiteboard-open")));
}

}  // namespace

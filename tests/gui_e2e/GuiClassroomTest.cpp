// The program in class, as a teacher and a pupil meet it, driven only by X
// input on desktops of their own (the same namespaces and inspector as
// GuiShareTest). The teacher's program runs at the scale QJ_GUI_TEACHER_SCALE
// gives (Qt's QT_SCALE_FACTOR; one ctest entry at 1.0, one at 1.5):
//   - an area at the bottom edge of the screen is chosen and shared: the
//     overlay covers the screen and no more, the size bar stays on it, and a
//     viewer's picture of the area holds no pixel of the dashed frame;
//   - Qt's own file chooser speaks Chinese, and the windows a teacher meets
//     (file chooser, settings, census, loading) are kept as pictures;
//   - on twenty fresh joins, the pupil's first click on the full-screen button
//     and the first click on the full-screen view's back button both work.
// The steps build on each other and run in the order written.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <cmath>

#include "GuiNode.h"
#include "ProbeProcess.h"

namespace {

using guie2e::ClickOn;
using guie2e::Desktop;
using guie2e::NodePair;
using guie2e::OnHomePage;
using guie2e::OnSessionPage;
using guie2e::WindowOf;
using guie2e::Program;
using guie2e::WaitFor;
using guie2e::Widget;

const char kShareName[] = "Maths 3";
// The shared area in device pixels: against the screen's bottom edge, its
// edges between logical pixels at scale 1.5.
constexpr int kAreaX = 701, kAreaY = 779, kAreaW = 641, kAreaH = 301;

struct World {
    NodePair nodes;
    Desktop desktopA, desktopB;
    Program teacher, pupil;
    std::string saveA;
    std::unique_ptr<e2e::ProbeProcess> probe;
};

std::string Artifact(const std::string& name) { return guie2e::ScaledArtifact(name); }

class GuiClassroomTest : public guie2e::WorldSuite<World> {
protected:
    static void SetUpTestSuite() {
        World& w = NewWorld();
        if (!StartNodes())
            return;
        w.saveA = w.nodes.A().folder + "/saved";
        mkdir(w.saveA.c_str(), 0700);
        // The teacher shared this area before: the selection starts there.
        const std::string area = "SelectRect=" + std::to_string(kAreaX) + "," + std::to_string(kAreaY) + "," +
                                 std::to_string(kAreaW) + "," + std::to_string(kAreaH) + "\n";
        StartSeats({guie2e::Seat("the teacher's", w.nodes.A(), w.desktopA, w.teacher)
                        .Settings("QJScreen.save.path=" + w.saveA + "\n" + area + "tip.discovery=0\n")
                        .Scaled(),
                    guie2e::Seat("the pupil's", w.nodes.B(), w.desktopB, w.pupil)
                        .Settings("meeting.user.name=Bob\ntip.discovery=0\n")});
    }

    void TearDown() override {
        if (HaveWorld())
            guie2e::KeepScreensOfFailedStep(W().desktopA, W().desktopB, Artifact);
    }

    static bool Shows(Program& program, const char* cls) {
        Widget window;
        return WindowOf(program, cls, &window, 0);
    }
    // A window as the screen shows it, kept for a person to look at.
    static void Keep(const Desktop& desktop, const Widget& window, const std::string& name) {
        desktop.Screenshot(window.window).save(QString::fromStdString(Artifact(name)));
    }
};

// The teacher chooses the area at the bottom edge in the overlay (the place it
// had before) and shares it.
TEST_F(GuiClassroomTest, AnAreaAtTheBottomEdgeIsChosenOnTheWholeScreenAndShared) {
    World& w = W();
    Widget edit;
    ASSERT_TRUE(w.teacher.Inspector().WaitSettled("lineEdit_create_share", &edit, 10000));
    ASSERT_TRUE(w.desktopA.Click(edit.cx(), edit.cy()) && w.desktopA.Key("ctrl+a") && w.desktopA.Type(kShareName));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_create_share"));
    Widget chooser;
    ASSERT_TRUE(WindowOf(w.teacher, "PreViewDialog", &chooser));
    Widget title;
    ASSERT_TRUE(w.teacher.WaitWidget("label_preview_title", &title, 5000));
    EXPECT_EQ(title.text, QStringLiteral("创建共享"));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_area"));

    Widget overlay;
    ASSERT_TRUE(WindowOf(w.teacher, "Selector", &overlay));
    EXPECT_TRUE(WaitFor([&] { return WindowOf(w.teacher, "Selector", &overlay, 0) && overlay.x == 0 && overlay.y == 0 &&
                                     overlay.w == 1920 && overlay.h == 1080; },
                        5000))
        << "the overlay is " << overlay.w << "x" << overlay.h << " at " << overlay.x << "," << overlay.y;
    Widget bar;
    ASSERT_TRUE(w.teacher.Inspector().WaitSettled("RectSelectMenu", &bar, 5000));
    EXPECT_TRUE(bar.x >= 0 && bar.y >= 0 && bar.x + bar.w <= 1920 && bar.y + bar.h <= 1080)
        << "the size bar at " << bar.x << "," << bar.y << " " << bar.w << "x" << bar.h;
    Widget width, height;
    ASSERT_TRUE(w.teacher.WaitWidget("spinBox_width", &width, 5000,
                                     [](const Widget& b) { return b.name == QLatin1String("spinBox_width"); }));
    ASSERT_TRUE(w.teacher.WaitWidget("spinBox_height", &height, 5000,
                                     [](const Widget& b) { return b.name == QLatin1String("spinBox_height"); }));
    EXPECT_EQ(width.text, QString::number(kAreaW)) << "the size bar shows device pixels, as the label";
    EXPECT_EQ(height.text, QString::number(kAreaH));
    w.desktopA.Screenshot().save(QString::fromStdString(Artifact("area-overlay")));

    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "toolButton_ok"));
    ASSERT_TRUE(WaitFor([&] { return !Shows(w.teacher, "Selector") && Shows(w.teacher, "PreViewDialog"); }, 10000));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_share"));
    ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.teacher); }, 20000)) << "the share did not start";
}

// What a viewer receives of the area: its size, and not one pixel of the
// dashed frame (a light blue no window of the desktop has) on any edge.
TEST_F(GuiClassroomTest, TheViewersPictureHoldsNoFramePixels) {
    World& w = W();
    const std::string frame = w.nodes.B().folder + "/area.i420";
    const std::vector<std::string> env = w.desktopB.ProgramEnv({});
    std::vector<std::string> argv = {"/usr/bin/env", "-i"};
    argv.insert(argv.end(), env.begin(), env.end());
    for (const std::string& a : {std::string(QJ_PROGRAM_DIR "/qj-viewer-probe"), std::string("--host"),
                                 w.nodes.A().address, std::string("--port"), std::string("9501"), std::string("--name"),
                                 std::string("Probe"), std::string("--seconds"), std::string("4"),
                                 std::string("--dump-frame"), frame})
        argv.push_back(a);
    auto probe = std::make_unique<e2e::ProbeProcess>();
    ASSERT_TRUE(probe->Start(w.nodes.B().Enter(argv)));
    const QJsonObject summary = probe->WaitEvent("summary", 30000);
    ASSERT_FALSE(summary.isEmpty()) << "the probe did not finish";
    const int width = summary.value("width").toInt(), height = summary.value("height").toInt();
    // The chosen area is taken in even sizes, and shared in multiples of 8.
    EXPECT_EQ(width, (kAreaW & ~1) / 8 * 8);
    EXPECT_EQ(height, (kAreaH & ~1) / 8 * 8);
    QFile file(QString::fromStdString(frame));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray i420 = file.readAll();
    ASSERT_EQ(i420.size(), width * height * 3 / 2);
    const auto* u = reinterpret_cast<const uint8_t*>(i420.constData()) + width * height;
    const auto* v = u + (width / 2) * (height / 2);
    // The frame's blue is strongly blue and hardly red: U well above, V well below grey.
    auto frameBlue = [&](int cx, int cy) {
        return u[cy * (width / 2) + cx] > 170 && v[cy * (width / 2) + cx] < 90;
    };
    const int cw = width / 2, ch = height / 2;
    int onEdges = 0;
    for (int x = 0; x < cw; ++x)
        for (int y : {0, 1, ch - 2, ch - 1})
            onEdges += frameBlue(x, y);
    for (int y = 0; y < ch; ++y)
        for (int x : {0, 1, cw - 2, cw - 1})
            onEdges += frameBlue(x, y);
    EXPECT_EQ(onEdges, 0) << "frame pixels on the picture's edges";
}

// Qt's own file chooser (the teacher sends a file to the pupil) speaks
// Chinese; the teacher's windows are kept as pictures.
TEST_F(GuiClassroomTest, TheTeachersWindowsAndTheChineseFileChooser) {
    World& w = W();
    // The pupil joins from the list.
    ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "label_adminName", 30000,
                        [](const Widget& label) { return label.text == QLatin1String(kShareName); }))
        << "the share is not in the pupil's list";
    ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_ok", 10000,
                        [](const Widget& b) { return b.windowClass == "InputNameDialog"; }));
    Widget loading;
    if (WindowOf(w.pupil, "LoadingDialog", &loading, 3000))
        Keep(w.desktopB, loading, "loading-dialog-pupil");
    ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.pupil); }, 20000)) << "the pupil did not join";

    // "传输文件" from the member's menu opens the file chooser.
    Widget row;
    ASSERT_TRUE(guie2e::RowNamed(w.teacher, "listView", QStringLiteral("Bob"), &row, 15000));
    ASSERT_TRUE(w.desktopA.Click(row.cx(), row.cy(), 3));
    ASSERT_TRUE(w.teacher.WaitWidget("QMenu", &row, 5000));
    ASSERT_TRUE(w.desktopA.Key("Down") && w.desktopA.Key("Return"));
    Widget chooser;
    ASSERT_TRUE(WindowOf(w.teacher, "QFileDialog", &chooser));
    QStringList buttons;
    WaitFor(
        [&] {
            buttons.clear();
            for (const Widget& b : w.teacher.Widgets("QPushButton"))
                if (b.windowClass == "QFileDialog")
                    buttons << b.text;
            return buttons.size() >= 2;
        },
        5000);
    EXPECT_TRUE(buttons.contains(QStringLiteral("打开(&O)")) || buttons.contains(QStringLiteral("打开")))
        << buttons.join(" | ").toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("取消"))) << buttons.join(" | ").toStdString();
    QStringList labels;
    for (const Widget& l : w.teacher.Widgets("QLabel"))
        if (l.windowClass == "QFileDialog")
            labels << l.text;
    EXPECT_FALSE(labels.contains(QStringLiteral("Look in:"))) << labels.join(" | ").toStdString();
    Keep(w.desktopA, chooser, "file-chooser");
    ASSERT_TRUE(w.desktopA.Key("Escape"));
    ASSERT_TRUE(WaitFor([&] { return !Shows(w.teacher, "QFileDialog"); }, 5000));

    // The settings window.
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_setting"));
    Widget settings;
    ASSERT_TRUE(WindowOf(w.teacher, "SettingDialog", &settings));
    Widget scroll, last;
    ASSERT_TRUE(w.teacher.Inspector().WaitSettled("scrollArea_basic_setting", &scroll, 5000, [](const Widget& b) {
        return b.name == QLatin1String("scrollArea_basic_setting");
    }));
    ASSERT_TRUE(w.teacher.WaitWidget("comboBox_capture_cursor", &last, 5000, [](const Widget& b) {
        return b.name == QLatin1String("comboBox_capture_cursor");
    }));
    EXPECT_LT(last.y + last.h, scroll.y + scroll.h) << "the last row is cut by the page's edge";
    Keep(w.desktopA, settings, "settings-window");
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_setting_close"));
    ASSERT_TRUE(WaitFor([&] { return !Shows(w.teacher, "SettingDialog"); }, 5000));

    // A question to the pupil: the census window.
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_question"));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_view_select_ok"));
    Widget edit;
    ASSERT_TRUE(w.teacher.Inspector().WaitSettled("lineEdit", &edit, 10000,
                                                  [](const Widget& e) { return e.windowClass == "QuestionTypeDialog"; }));
    ASSERT_TRUE(w.desktopA.Click(edit.cx(), edit.cy()) && w.desktopA.Type("Q1"));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_choice"));
    Widget census;
    ASSERT_TRUE(WindowOf(w.teacher, "CensusAnswerDialog", &census));
    ASSERT_TRUE(w.teacher.Inspector().Sync()) << "the teacher's program did not answer";
    Keep(w.desktopA, census, "census-dialog");
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_census_answer_close"));
    ASSERT_TRUE(WaitFor([&] { return !Shows(w.teacher, "CensusAnswerDialog"); }, 5000));
    // The pupil's question window goes with the question; whatever is left is closed.
    Widget answer;
    if (WindowOf(w.pupil, "AnswerChoiceDialog", &answer, 2000))
        ClickOn(w.pupil, w.desktopB, "pushButton_answer_close");
}

// Twenty fresh joins: each time, the first click on the full-screen button
// goes full screen and the first click on the back button comes back.
TEST_F(GuiClassroomTest, FirstClicksOnTheFullScreenButtonsWorkOnFreshJoins) {
    World& w = W();
    for (int join = 1; join <= 20; ++join) {
        SCOPED_TRACE("join " + std::to_string(join));
        if (!OnSessionPage(w.pupil)) {
            ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "label_adminName", 30000,
                                [](const Widget& label) { return label.text == QLatin1String(kShareName); }));
            ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_ok", 10000,
                                [](const Widget& b) { return b.windowClass == "InputNameDialog"; }));
            ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.pupil); }, 20000)) << "the pupil did not join";
        }
        Widget view;
        ASSERT_TRUE(w.pupil.WaitWidget("widget_view_main", &view, 5000));
        ASSERT_TRUE(w.desktopB.Move(view.cx(), view.cy()) && w.desktopB.Move(view.cx() + 20, view.cy() + 10));
        ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_show_fullscreen"));
        auto clicked = std::chrono::steady_clock::now();
        auto since = [&clicked] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked)
                .count();
        };
        EXPECT_TRUE(WaitFor([&] { return Shows(w.pupil, "FullScreenViewWidget"); }, 10000))
            << "the first click on the full-screen button did nothing";
        printf("join %d: full screen after %lld ms\n", join, static_cast<long long>(since()));
        if (!Shows(w.pupil, "FullScreenViewWidget"))
            break;
        ASSERT_TRUE(w.desktopB.Move(900, 500) && w.desktopB.Move(950, 520));
        ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_show_normal"));
        clicked = std::chrono::steady_clock::now();
        EXPECT_TRUE(WaitFor([&] { return !Shows(w.pupil, "FullScreenViewWidget") && Shows(w.pupil, "MainWindow"); },
                            10000))
            << "the first click on the back button did nothing";
        printf("join %d: back after %lld ms\n", join, static_cast<long long>(since()));
        if (Shows(w.pupil, "FullScreenViewWidget"))
            break;
        // Leaves, for a fresh join.
        ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_exit_meeting"));
        ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_ok", 10000,
                            [](const Widget& b) { return b.windowClass == "MessageBoxDialog"; }));
        ASSERT_TRUE(WaitFor([&] { return OnHomePage(w.pupil); }, 10000));
    }
}

}  // namespace

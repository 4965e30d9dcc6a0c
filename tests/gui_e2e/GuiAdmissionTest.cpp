// A class behind a classroom's WiFi router, as the teacher and its pupils meet it, driven
// only by X input: the teacher's program on the school LAN of the test lab (at Qt's scale
// 1.5, no compositing manager), two pupils' programs behind the router's NAT on one
// desktop of their own, each with its own settings (so each program has an id of its
// own) and reaching the teacher from the router's one address.
//   - one pupil joins by the teacher's address and sees the picture, then one more from
//     the same address does;
//   - the teacher removes the second pupil, answering the removal question;
//   - that pupil is told it was removed, and is refused with the same words when it
//     tries to join again;
//   - the teacher lets removed members back from the member list's menu, and the pupil
//     joins again;
//   - each pupil's row tells the teacher where it comes from (the router's address, the
//     PC's name) and marks the two as sharing one address;
//   - the teacher removes every member from that address in one step, answering the
//     question, and both pupils are told they were removed and are refused when they
//     join again; the teacher lets the address in again from the list's menu, and a
//     pupil joins again.
// The steps build on each other and run in the order written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "GuiNode.h"

namespace {

using guie2e::ClickOn;
using guie2e::Desktop;
using guie2e::NodePair;
using guie2e::Program;
using guie2e::WaitFor;
using guie2e::Widget;

const char kShareName[] = "Biology 2";

struct World {
    NodePair nodes;
    Desktop teacherDesktop, wifiDesktop;
    Program teacher, first, second;
    guie2e::TestProcess pattern;
};

std::string Artifact(const std::string& name) { return guie2e::ArtifactPath("admission-" + name); }

void KeepScreen(const Desktop& desktop, const std::string& name) {
    desktop.Screenshot().save(QString::fromStdString(Artifact(name)));
}

class GuiAdmissionTest : public guie2e::WorldSuite<World> {
protected:
    static void SetUpTestSuite() {
        World& w = NewWorld();
        if (!StartNodes(guie2e::Topology::Lab(0, 1)))
            return;
        guie2e::Node& wifi = w.nodes.NatPupil(0);
        // Each pupil's program keeps its settings (its id among them), temporary files
        // and the folder programs meet in apart, as two accounts of a thin-client lab do.
        const std::string config = wifi.folder + "/config-2", tmp = wifi.folder + "/tmp-2";
        for (const std::string& d : {config, tmp}) mkdir(d.c_str(), 0700);
        if (!StartSeats({guie2e::Seat("the teacher's", w.nodes.A(), w.teacherDesktop, w.teacher).Scaled("1.5"),
                         guie2e::Seat("the first pupil's", wifi, w.wifiDesktop, w.first),
                         guie2e::Seat("the second pupil's", wifi, w.wifiDesktop, w.second)
                             .Env({{"XDG_CONFIG_HOME", config},
                                   {"TMPDIR", tmp},
                                   {"XDG_CACHE_HOME", tmp},
                                   {"QJ_PIPE_DIR", tmp + "/run"}})}))
            return;
        // The pupils' windows side by side.
        Widget main;
        if (!w.second.WaitWidget("MainWindow", &main, 1000) ||
            !w.wifiDesktop.Xdotool({"windowmove", std::to_string(static_cast<unsigned long>(main.window)), "960", "0"})) {
            Fail("the second pupil's window did not move");
            return;
        }
        Widget first;
        if (!w.first.WaitWidget("MainWindow", &first, 1000) ||
            !w.wifiDesktop.Xdotool({"windowmove", std::to_string(static_cast<unsigned long>(first.window)), "0", "0"})) {
            Fail("the first pupil's window did not move");
            return;
        }
    }

    void TearDown() override {
        if (!HasFailure() || !HaveWorld()) return;
        guie2e::KeepScreensOfFailedStep({{"teacher", &W().teacherDesktop}, {"pupils", &W().wifiDesktop}}, Artifact);
    }

    static bool InMessageBox(const Widget& widget) { return widget.windowClass == "MessageBoxDialog"; }
    static bool OnSessionPage(Program& program) { return program.Visible("pushButton_exit_meeting"); }
    static bool OnHomePage(Program& program) { return program.Visible("pushButton_create_share"); }
    static bool ShowsPicture(Program& program) {
        return OnSessionPage(program) && !program.Visible("label_loading_video");
    }
    static bool MemberRow(const std::string& name, Widget* row) {
        for (const Widget& r : W().teacher.Rows("listView"))
            if (r.text == QString::fromStdString(name)) {
                *row = r;
                return true;
            }
        return false;
    }
    // A pupil joins by typing the teacher's address, as a pupil behind a router does (the
    // teacher's announcements do not cross it).
    static bool JoinByAddress(Program& pupil, const std::string& name) {
        World& w = W();
        const auto inDialog = [](const Widget& widget) { return widget.windowClass == "InputIPDialog"; };
        return ClickOn(pupil, w.wifiDesktop, "pushButton_manual_input") &&
               ClickOn(pupil, w.wifiDesktop, "lineEdit_IP", 10000, inDialog) && w.wifiDesktop.Key("ctrl+a") &&
               w.wifiDesktop.Type(w.nodes.A().address) &&
               ClickOn(pupil, w.wifiDesktop, "lineEdit_name", 10000, inDialog) && w.wifiDesktop.Key("ctrl+a") &&
               w.wifiDesktop.Type(name) && ClickOn(pupil, w.wifiDesktop, "pushButton_join_share");
    }
    // The text of the message box the program shows, once it shows one.
    static QString Told(Program& program) {
        Widget label;
        return program.WaitWidget("label_msg", &label, 15000, InMessageBox) ? label.text : QString();
    }
    static bool Dismiss(Program& program, const Desktop& desktop) {
        return ClickOn(program, desktop, "pushButton_ok", 10000, InMessageBox) &&
               WaitFor([&] { return !program.Visible("MessageBoxDialog"); }, 5000);
    }
};

TEST_F(GuiAdmissionTest, TheTeacherSharesOnTheSchoolLan) {
    World& w = W();
    Widget edit;
    ASSERT_TRUE(w.teacher.Inspector().WaitSettled("lineEdit_create_share", &edit, 10000));
    ASSERT_TRUE(w.teacherDesktop.Click(edit.cx(), edit.cy()) && w.teacherDesktop.Key("ctrl+a") &&
                w.teacherDesktop.Type(kShareName));
    // A start waits while its steps come; one that failed anyway is offered again (重试),
    // and the teacher takes it, as anyone would.
    ASSERT_TRUE(ClickOn(w.teacher, w.teacherDesktop, "pushButton_create_share"));
    ASSERT_TRUE(ClickOn(w.teacher, w.teacherDesktop, "pushButton_screen"));
    ASSERT_TRUE(ClickOn(w.teacher, w.teacherDesktop, "pushButton_share"));
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.teacher) || w.teacher.Visible("pushButton_loading_retry"); },
                            120000));
        started = OnSessionPage(w.teacher);
        if (!started) {
            ADD_FAILURE() << "the start failed";
            ASSERT_TRUE(ClickOn(w.teacher, w.teacherDesktop, "pushButton_loading_retry"));
        }
    }
    ASSERT_TRUE(started) << "the share did not start";
    // Something on the teacher's screen that changes, clear of the program's window.
    ASSERT_TRUE(w.teacherDesktop.StartX(w.pattern, {std::string(QJ_TESTS_BIN_DIR) + "/qj-screen-pattern", "0", "0",
                                                    "480", "270"}));
    std::string ready;
    ASSERT_TRUE(w.pattern.WaitForPrefix("ready", ready, 10000));
}

TEST_F(GuiAdmissionTest, TwoPupilsBehindTheRouterJoinAndSeeThePicture) {
    World& w = W();
    ASSERT_TRUE(JoinByAddress(w.first, "Dave"));
    ASSERT_TRUE(WaitFor([&] { return ShowsPicture(w.first); }, 20000)) << "the first pupil shows no picture";
    ASSERT_TRUE(JoinByAddress(w.second, "Erin"));
    ASSERT_TRUE(WaitFor([&] { return ShowsPicture(w.second); }, 20000))
        << "one more pupil from the same address shows no picture";
    Widget row;
    EXPECT_TRUE(WaitFor([&] { return MemberRow("Dave", &row) && MemberRow("Erin", &row); }, 15000))
        << "the teacher's list does not show both pupils";
    KeepScreen(w.wifiDesktop, "two-pupils-behind-one-address");
}

TEST_F(GuiAdmissionTest, TheTeacherRemovesAPupilAfterOneQuestion) {
    World& w = W();
    Widget row;
    ASSERT_TRUE(WaitFor([&] { return MemberRow("Erin", &row); }, 5000));
    ASSERT_TRUE(w.teacherDesktop.Click(row.cx(), row.cy(), 3));
    Widget menu;
    ASSERT_TRUE(w.teacher.WaitWidget("QMenu", &menu, 5000));
    // "传输文件", then, apart from it, "删除成员".
    ASSERT_TRUE(w.teacherDesktop.Key("Down") && w.teacherDesktop.Key("Down") && w.teacherDesktop.Key("Return"));
    Widget question;
    ASSERT_TRUE(w.teacher.WaitWidget("label_msg", &question, 10000, InMessageBox)) << "no removal question";
    EXPECT_EQ(question.text, QStringLiteral("确定将 Erin 移出共享？"));
    KeepScreen(w.teacherDesktop, "removal-question-x1.5");
    // Nothing happens before the teacher answers.
    EXPECT_FALSE(WaitFor([&] { return OnHomePage(w.second); }, 1000)) << "removed before the answer";
    ASSERT_TRUE(ClickOn(w.teacher, w.teacherDesktop, "pushButton_ok", 10000, InMessageBox));

    ASSERT_TRUE(WaitFor([&] { return OnHomePage(w.second); }, 15000)) << "the removed pupil is not back home";
    EXPECT_EQ(Told(w.second), QStringLiteral("你已被移出共享"));
    ASSERT_TRUE(Dismiss(w.second, w.wifiDesktop));
    EXPECT_TRUE(WaitFor([&] { return !MemberRow("Erin", &row); }, 10000));
    EXPECT_TRUE(ShowsPicture(w.first)) << "the other pupil lost the share";
}

TEST_F(GuiAdmissionTest, ARemovedPupilIsRefusedWhenItJoinsAgain) {
    World& w = W();
    ASSERT_TRUE(JoinByAddress(w.second, "Erin"));
    EXPECT_EQ(Told(w.second), QStringLiteral("你已被移出共享"));
    KeepScreen(w.wifiDesktop, "removed-pupil-refused");
    ASSERT_TRUE(Dismiss(w.second, w.wifiDesktop));
    EXPECT_TRUE(OnHomePage(w.second));
    // Under another name too: the program is known by its own id.
    ASSERT_TRUE(JoinByAddress(w.second, "Eve"));
    EXPECT_EQ(Told(w.second), QStringLiteral("你已被移出共享"));
    ASSERT_TRUE(Dismiss(w.second, w.wifiDesktop));
}

TEST_F(GuiAdmissionTest, TheTeacherLetsRemovedPupilsBack) {
    World& w = W();
    // The member list's menu, opened below the members: only the way back is offered.
    Widget list;
    ASSERT_TRUE(w.teacher.Inspector().WaitSettled("listView", &list, 5000));
    ASSERT_TRUE(w.teacherDesktop.Click(list.cx(), list.y + list.h - 10, 3));
    Widget menu;
    ASSERT_TRUE(w.teacher.WaitWidget("QMenu", &menu, 5000));
    KeepScreen(w.teacherDesktop, "let-back-menu-x1.5");
    ASSERT_TRUE(w.teacherDesktop.Key("Down") && w.teacherDesktop.Key("Return"));
    ASSERT_TRUE(JoinByAddress(w.second, "Erin"));
    EXPECT_TRUE(WaitFor([&] { return ShowsPicture(w.second); }, 20000)) << "the pupil let back did not join";
    Widget row;
    EXPECT_TRUE(WaitFor([&] { return MemberRow("Erin", &row); }, 15000));
}

TEST_F(GuiAdmissionTest, EachRowTellsWhereItsPupilComesFrom) {
    World& w = W();
    const QString router = QString::fromLatin1(qjtest::LanLab::kRouterLanAddress);
    Widget row;
    ASSERT_TRUE(WaitFor([&] { return MemberRow("Dave", &row) && MemberRow("Erin", &row); }, 15000));
    for (const char* name : {"Dave", "Erin"}) {
        ASSERT_TRUE(MemberRow(name, &row));
        EXPECT_TRUE(row.toolTip.startsWith(QStringLiteral("地址：") + router)) << name << ": " << row.toolTip.toStdString();
        EXPECT_TRUE(row.toolTip.contains(QStringLiteral("电脑："))) << name << ": " << row.toolTip.toStdString();
        EXPECT_TRUE(row.toolTip.contains(QStringLiteral("来自同一地址的成员：2 人"))) << name;
    }
    // The tip as the teacher sees it, the mouse resting on the row.
    ASSERT_TRUE(MemberRow("Erin", &row));
    ASSERT_TRUE(w.teacherDesktop.Move(row.cx(), row.cy()));
    Widget tip;
    EXPECT_TRUE(w.teacher.WaitWidget("QTipLabel", &tip, 8000, [&](const Widget& l) { return l.text.contains(router); }))
        << "no tip with the address";
    KeepScreen(w.teacherDesktop, "member-origin-tip-x1.5");
}

TEST_F(GuiAdmissionTest, TheTeacherRemovesEveryoneFromTheRoutersAddressAndLetsItBack) {
    World& w = W();
    const QString router = QString::fromLatin1(qjtest::LanLab::kRouterLanAddress);
    Widget row;
    ASSERT_TRUE(WaitFor([&] { return MemberRow("Dave", &row); }, 5000));
    ASSERT_TRUE(w.teacherDesktop.Click(row.cx(), row.cy(), 3));
    Widget menu;
    ASSERT_TRUE(w.teacher.WaitWidget("QMenu", &menu, 5000));
    KeepScreen(w.teacherDesktop, "remove-address-menu-x1.5");
    // "传输文件", "删除成员", then "移出来自 <地址> 的全部 2 人".
    ASSERT_TRUE(w.teacherDesktop.Key("Down") && w.teacherDesktop.Key("Down") && w.teacherDesktop.Key("Down") &&
                w.teacherDesktop.Key("Return"));
    Widget question;
    ASSERT_TRUE(w.teacher.WaitWidget("label_msg", &question, 10000, InMessageBox)) << "no removal question";
    EXPECT_TRUE(question.text.startsWith(QStringLiteral("确定将来自 %1 的全部 2 人移出共享？").arg(router)))
        << question.text.toStdString();
    KeepScreen(w.teacherDesktop, "remove-address-question-x1.5");
    ASSERT_TRUE(ClickOn(w.teacher, w.teacherDesktop, "pushButton_ok", 10000, InMessageBox));

    for (Program* pupil : {&w.first, &w.second}) {
        ASSERT_TRUE(WaitFor([&] { return OnHomePage(*pupil); }, 15000)) << "a removed pupil is not back home";
        EXPECT_EQ(Told(*pupil), QStringLiteral("你已被移出共享"));
        ASSERT_TRUE(Dismiss(*pupil, w.wifiDesktop));
    }
    EXPECT_TRUE(WaitFor([&] { return !MemberRow("Dave", &row) && !MemberRow("Erin", &row); }, 10000));
    // A newcomer from that address: the same program under a new name (it was swept out).
    ASSERT_TRUE(JoinByAddress(w.first, "Dave2"));
    EXPECT_EQ(Told(w.first), QStringLiteral("你已被移出共享"));
    ASSERT_TRUE(Dismiss(w.first, w.wifiDesktop)) << "still told: " << Told(w.first).toStdString();

    // The list's menu below the members: everyone removed back, then the address.
    Widget list;
    ASSERT_TRUE(w.teacher.Inspector().WaitSettled("listView", &list, 5000));
    ASSERT_TRUE(w.teacherDesktop.Click(list.cx(), list.y + list.h - 10, 3));
    ASSERT_TRUE(w.teacher.WaitWidget("QMenu", &menu, 5000));
    KeepScreen(w.teacherDesktop, "let-address-back-menu-x1.5");
    ASSERT_TRUE(w.teacherDesktop.Key("Down") && w.teacherDesktop.Key("Down") && w.teacherDesktop.Key("Return"));
    ASSERT_TRUE(JoinByAddress(w.first, "Dave"));
    EXPECT_TRUE(WaitFor([&] { return ShowsPicture(w.first); }, 20000)) << "the pupil let back did not join";
    EXPECT_TRUE(WaitFor([&] { return MemberRow("Dave", &row); }, 15000));
}

}  // namespace

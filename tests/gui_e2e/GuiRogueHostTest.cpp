// A PC that takes the teacher's place during a pupil's outage, as the pupil sees it on
// the test LAN (tests/support/LanLab.h through GuiNode.h): a teacher's QJScreenShare
// shares its desktop and a pupil's QJScreenShare (at Qt's scale 1.5) watches it. A member
// of the share learns what any member learns (its title, its key, the host's signature
// of a challenge of its own: qj-rogue-host). The pupil's link goes down, the teacher's
// program dies (no word of the end can reach the pupil), and the member takes the
// teacher's address and port with the same title, 21 files on offer. Back on the
// network, the pupil's program joins nothing: it is told "共享已结束", shows no file
// transfer, and its save folder stays empty. The screen is kept as rogue-told-x1.5.png.
#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>

#include <dirent.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "GuiNode.h"

namespace {

using guie2e::ClickOn;
using guie2e::Desktop;
using guie2e::NodePair;
using guie2e::Program;
using guie2e::WaitFor;
using guie2e::Widget;

const char kShareName[] = "Physics 3";
constexpr int kSharePort = 9501;

std::string RoguePath() { return std::string(QJ_TESTS_BIN_DIR) + "/qj-rogue-host"; }

std::string Artifact(const std::string& name) { return guie2e::ArtifactPath("rogue-" + name); }

// The processes whose parent is pid (a program's helpers).
std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    while (dirent* entry = readdir(proc)) {
        const pid_t child = std::atoi(entry->d_name);
        if (child <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ...": the name may hold blanks, the last ')' ends it.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
            children.push_back(child);
    }
    closedir(proc);
    return children;
}

struct World {
    NodePair nodes;
    Desktop teacherDesktop, pupilDesktop;
    Program teacher, pupil;
    std::string saved;
};

class GuiRogueHostTest : public guie2e::WorldSuite<World> {
protected:
    static void SetUpTestSuite() {
        World& w = NewWorld();
        if (!StartNodes(guie2e::Topology::Lab(1)))
            return;
        w.saved = w.nodes.Pupil(0).folder + "/saved";
        if (!QDir().mkpath(QString::fromStdString(w.saved))) {
            Fail("no folder for the pupil's files");
            return;
        }
        StartSeats({guie2e::Seat("the teacher's", w.nodes.A(), w.teacherDesktop, w.teacher)
                        .Settings("tip.discovery=0\n"),
                    guie2e::Seat("the pupil's", w.nodes.Pupil(0), w.pupilDesktop, w.pupil)
                        .Settings("meeting.user.name=Pupil\ntip.discovery=0\nQJScreen.save.path=" + w.saved + "\n")
                        .Scaled("1.5")});
    }
};

TEST_F(GuiRogueHostTest, APupilBackFromAnOutageDoesNotJoinAHostThatTookTheSharesPlace) {
    World& w = W();
    NodePair& nodes = w.nodes;
    Desktop &teacherDesktop = w.teacherDesktop, &pupilDesktop = w.pupilDesktop;
    Program &teacher = w.teacher, &pupil = w.pupil;
    const std::string& saved = w.saved;

    // The teacher shares; the pupil joins by the teacher's address.
    Widget field;
    ASSERT_TRUE(teacher.Inspector().WaitSettled("lineEdit_create_share", &field, 10000));
    ASSERT_TRUE(teacherDesktop.Click(field.cx(), field.cy()) && teacherDesktop.Key("ctrl+a") &&
                teacherDesktop.Type(kShareName));
    ASSERT_TRUE(ClickOn(teacher, teacherDesktop, "pushButton_create_share"));
    ASSERT_TRUE(ClickOn(teacher, teacherDesktop, "pushButton_screen"));
    ASSERT_TRUE(ClickOn(teacher, teacherDesktop, "pushButton_share"));
    ASSERT_TRUE(WaitFor([&] { return teacher.Visible("pushButton_exit_meeting"); }, 20000)) << "no share";
    Widget ip;
    bool asked = false;
    for (int attempt = 0; attempt < 3 && !asked; ++attempt)
        asked = ClickOn(pupil, pupilDesktop, "pushButton_manual_input") &&
                pupil.Inspector().WaitSettled("lineEdit_IP", &ip, 5000);
    ASSERT_TRUE(asked) << "no address dialog";
    ASSERT_TRUE(pupilDesktop.Click(ip.cx(), ip.cy()) && pupilDesktop.Key("ctrl+a") &&
                pupilDesktop.Type(nodes.A().address));
    ASSERT_TRUE(ClickOn(pupil, pupilDesktop, "pushButton_join_share"));
    ASSERT_TRUE(WaitFor([&] { return pupil.Visible("pushButton_exit_meeting") && !pupil.Visible("label_loading_video"); },
                        30000))
        << "the pupil sees no picture";

    // A member learns what members learn.
    guie2e::TestProcess learn;
    ASSERT_TRUE(learn.Start(nodes.A().Enter({RoguePath(), "learn", nodes.A().address, std::to_string(kSharePort)})));
    std::string learned;
    ASSERT_TRUE(learn.WaitForPrefix("learned ", learned, 20000)) << "the member learned nothing";
    const QStringList what = QString::fromStdString(learned).split(' ');
    ASSERT_EQ(what.size(), 3);

    // The pupil's link goes down; the teacher's program and its helpers die; the member
    // takes the address and the port.
    ASSERT_TRUE(nodes.Lab()->SetOutage(*nodes.Pupil(0).lan, true));
    ASSERT_TRUE(WaitFor([&] { return pupil.Visible("label_interrupted"); }, 15000)) << "no notice of the outage";
    const std::vector<pid_t> helpers = Children(teacher.Pid());
    ASSERT_EQ(kill(teacher.Pid(), SIGKILL), 0);
    teacher.Wait(10000);
    for (pid_t helper : helpers) kill(helper, SIGKILL);
    guie2e::TestProcess rogue;
    ASSERT_TRUE(rogue.Start(nodes.A().Enter({RoguePath(), "serve", nodes.A().address, std::to_string(kSharePort),
                                            what[0].toStdString(), what[1].toStdString(), what[2].toStdString(),
                                            "21"})));
    std::string line;
    ASSERT_TRUE(rogue.WaitForPrefix("listening", line, 10000)) << "the member did not take the port";
    guie2e::SleepMs(10000);  // the rest of the outage
    ASSERT_TRUE(nodes.Lab()->SetOutage(*nodes.Pupil(0).lan, false));

    // Back on the network: told that the share has ended, and nothing of the member's taken.
    bool transferShown = false;
    Widget told;
    const bool wasTold = WaitFor(
        [&] {
            transferShown = transferShown || pupil.Visible("ReceiveFileProgressDialog");
            return pupil.WaitWidget("label_msg", &told, 200,
                                    [](const Widget& l) { return l.windowClass == "MessageBoxDialog"; });
        },
        60000);
    pupilDesktop.Screenshot().save(QString::fromStdString(Artifact("told-x1.5")));
    ASSERT_TRUE(wasTold) << "the pupil was not told";
    EXPECT_EQ(told.text, QStringLiteral("共享已结束"));
    EXPECT_FALSE(transferShown) << "a file of the member was offered to the pupil";
    EXPECT_TRUE(pupil.Visible("pushButton_create_share")) << "not back on the home page";
    EXPECT_TRUE(QDir(QString::fromStdString(saved)).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "files of the member are in the pupil's folder";
    int joins = 0;
    for (std::string said; rogue.ReadLine(said, 200);) joins += said == "joined";
    EXPECT_GE(joins, 1) << "the pupil never reached the member: the test shows nothing";
}

}  // namespace

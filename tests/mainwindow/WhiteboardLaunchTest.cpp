// The session page's whiteboard button: the liveness block it keeps while the
// session lasts, the program it starts, and the real whiteboard ending itself
// when the session ends.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSharedMemory>

#include <fstream>
#include <set>
#include <sstream>

#include "FreeIpcKey.h"
#include "InspectorClient.h"
#include "MainWindowTestEnv.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "WhiteboardLaunch.h"

namespace {

using namespace mwtest;

struct ProcessEntry {
    std::string name;
    pid_t parent = 0;
    char state = 0;
};

bool ReadProcess(pid_t pid, ProcessEntry* entry)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // pid (comm) state ppid ...
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    entry->name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    rest >> entry->state >> entry->parent;
    return true;
}

// Live processes of that name below us: our children, the orphans we adopt
// (the whiteboard is started detached) and those not adopted yet.
std::set<pid_t> Descendants(const std::string& name, bool childrenOnly)
{
    std::set<pid_t> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        ProcessEntry process;
        if (!numeric || !ReadProcess(pid, &process) || process.name != name || process.state == 'Z')
            continue;
        pid_t up = process.parent;
        for (int depth = 0; depth < (childrenOnly ? 1 : 4) && up > 1; ++depth) {
            if (up == getpid()) {
                found.insert(pid);
                break;
            }
            ProcessEntry parent;
            if (!ReadProcess(up, &parent))
                break;
            up = parent.parent;
        }
    }
    return found;
}

std::set<pid_t> ChildrenNamed(const std::string& name) { return Descendants(name, true); }

// Waits for the exit of an adopted process; its status, or -1 on time-out.
int WaitExit(pid_t pid, int timeoutMs)
{
    int status = 0;
    return PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs) ? status : -1;
}

bool ExitedWithZero(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

QByteArray BlockBytes()
{
    QSharedMemory block;
    if (!WhiteboardLiveness::NameBlock(block) || !block.attach(QSharedMemory::ReadOnly))
        return QByteArray();
    const QByteArray bytes(static_cast<const char*>(block.constData()), block.size());
    block.detach();
    return bytes;
}

bool BoardShows() { return qjtest::XDo({"search", "--onlyvisible", "--name", "^画板$"}); }

class WhiteboardLaunchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The whiteboard is started detached; adopting it lets the test see
        // how it ends.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void SetUp() override
    {
        Main().ShowHostView();
        button_ = Child<QPushButton>(Main().SessionPage(), "pushButton_white_board");
        ASSERT_NE(button_, nullptr);
    }
    void TearDown() override
    {
        Main().ShowHomeView();
        Main().show();
        // Every board a test started ends before the next test starts its own.
        if (!PumpUntil([] { return Descendants("QJWhiteBoardSS", false).empty(); }, 4000))
            for (pid_t pid : Descendants("QJWhiteBoardSS", false))
                kill(pid, SIGKILL);
        for (pid_t pid : ChildrenNamed("QJWhiteBoardSS"))
            WaitExit(pid, 3000);
        // Adopted processes that already ended.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    QPushButton* button_ = nullptr;
};

TEST_F(WhiteboardLaunchTest, FirstClickMakesTheBlockOnceAndTheSessionEndRemovesIt)
{
    EXPECT_TRUE(BlockBytes().isEmpty());
    EXPECT_EQ(Main().SessionPage()->Whiteboard(), nullptr);
    button_->click();
    WhiteboardLaunch* first = Main().SessionPage()->Whiteboard();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsValid());
    const QByteArray bytes = BlockBytes();
    ASSERT_GE(bytes.size(), WhiteboardLaunch::kBlockSize);
    const QByteArray marker(WhiteboardLaunch::kMarker);
    EXPECT_EQ(marker.size(), 4);
    EXPECT_EQ(bytes.left(marker.size()), marker);
    EXPECT_EQ(bytes.at(marker.size()), '\0');
    EXPECT_EQ(bytes.mid(marker.size()).count('\0'), bytes.size() - marker.size()) << "the rest stays zero";

    button_->click();
    EXPECT_EQ(Main().SessionPage()->Whiteboard(), first) << "one block per session";

    // A start in flight holds the block between its fork and its exec (or
    // its failure, here: no whiteboard beside the test program); a user ends
    // the session later than that, once no copy of this program forked for
    // the start is left.
    ProcessEntry self;
    ASSERT_TRUE(ReadProcess(getpid(), &self));
    ASSERT_TRUE(PumpUntil([&] { return Descendants(self.name, false).empty(); }, 10000));
    Main().ShowHomeView();
    EXPECT_EQ(Main().SessionPage()->Whiteboard(), nullptr);
    EXPECT_TRUE(BlockBytes().isEmpty()) << "nobody holds the block once the session ended";
}

TEST(WhiteboardCommandTest, ProgramByPathWithTheStyledShowHideCommand)
{
    const QString program = WhiteboardLaunch::ProgramPath();
    EXPECT_TRUE(program.endsWith(QStringLiteral("/QJWhiteBoardSS"))) << program.toStdString();
    const QStringList arguments = WhiteboardLaunch::Arguments();
    ASSERT_EQ(arguments.size(), 1);
    const QByteArray json = QByteArray::fromBase64(arguments[0].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    EXPECT_GT(json.count('\n'), 1) << "the styled, multi-line rendering";
    EXPECT_EQ(QJsonDocument::fromJson(json).object(), QJsonObject({{"cmd", "show_hide"}}));
}

TEST(WhiteboardBlockTest, BlockLeftByAKilledProgramIsTakenOver)
{
    // What a killed copy leaves: a block nobody holds, with old contents.
    {
        QSharedMemory stale;
        ASSERT_TRUE(WhiteboardLiveness::NameBlock(stale));
        ASSERT_TRUE(qjtest::GiveKeyFileAFreeKey(QFile::encodeName(stale.nativeKey()).toStdString()));
        ASSERT_TRUE(stale.create(WhiteboardLaunch::kBlockSize)) << stale.errorString().toStdString();
        std::memcpy(stale.data(), "XXXXXXXX", 8);
        WhiteboardLaunch launch;
        ASSERT_TRUE(launch.IsValid());
        EXPECT_TRUE(launch.WriteMarker(WhiteboardLaunch::kMarker));
        EXPECT_EQ(BlockBytes().left(5), QByteArray(WhiteboardLaunch::kMarker) + '\0');
        EXPECT_FALSE(launch.WriteMarker(QByteArray(WhiteboardLaunch::kBlockSize, 'a'))) << "no room for the NUL";
    }
    EXPECT_TRUE(BlockBytes().isEmpty());
}

TEST_F(WhiteboardLaunchTest, RealWhiteboardRunsWhileTheSessionLastsAndEndsWithItWithinTwoSeconds)
{
    ASSERT_TRUE(Descendants("QJWhiteBoardSS", false).empty());
    button_->click();
    std::set<pid_t> running;
    ASSERT_TRUE(PumpUntil([&running] { return !(running = ChildrenNamed("QJWhiteBoardSS")).empty(); }, 10000));
    const pid_t board = *running.begin();
    ASSERT_TRUE(PumpUntil([] { return qjtest::XDo({"search", "--onlyvisible", "--name", "^画板$"}); }, 15000))
        << "the board never showed";
    // It outlives a few of its one-second checks while the session runs.
    EXPECT_EQ(WaitExit(board, 2500), -1);

    // A second start only knocks at the running one and leaves with 0.
    button_->click();
    std::set<pid_t> second;
    PumpUntil([&] {
        second = ChildrenNamed("QJWhiteBoardSS");
        second.erase(board);
        return !second.empty();
    }, 5000);
    for (pid_t pid : second)
        EXPECT_TRUE(ExitedWithZero(WaitExit(pid, 5000)));
    EXPECT_EQ(WaitExit(board, 0), -1) << "the first board keeps running";

    QElapsedTimer sinceEnd;
    sinceEnd.start();
    Main().ShowHomeView();
    const int status = WaitExit(board, 5000);
    EXPECT_TRUE(ExitedWithZero(status));
    EXPECT_LE(sinceEnd.elapsed(), 2000);
}

// On a busy PC the board takes seconds to come up: from the click until its bar
// shows, the button says the board is on its way (the board is held stopped meanwhile,
// as a machine too busy to run it would hold it).
TEST_F(WhiteboardLaunchTest, TheButtonSaysTheBoardIsOnItsWayUntilItShows)
{
    ASSERT_TRUE(Descendants("QJWhiteBoardSS", false).empty());
    EXPECT_EQ(button_->text(), QStringLiteral("画板"));
    button_->click();
    std::set<pid_t> running;
    ASSERT_TRUE(PumpUntil([&running] { return !(running = ChildrenNamed("QJWhiteBoardSS")).empty(); }, 10000));
    const pid_t board = *running.begin();
    ASSERT_EQ(kill(board, SIGSTOP), 0);
    EXPECT_EQ(button_->text(), QStringLiteral("打开中…"));
    EXPECT_TRUE(button_->property("opening").toBool());
    EXPECT_EQ(Main().SessionPage()->cursor().shape(), Qt::BusyCursor);
    // However long the board takes, the sign stays until it shows.
    EXPECT_FALSE(PumpUntil([this] { return button_->text() != QStringLiteral("打开中…"); }, 2000));
    if (!qEnvironmentVariableIsEmpty("QJ_SCREENSHOT_DIR"))
        Main().grab().save(qEnvironmentVariable("QJ_SCREENSHOT_DIR") + QStringLiteral("/whiteboard-opening.png"));
    ASSERT_EQ(kill(board, SIGCONT), 0);
    EXPECT_TRUE(PumpUntil([this] { return button_->text() == QStringLiteral("画板"); }, 15000))
        << "the sign stays after the board opened";
    EXPECT_TRUE(BoardShows()) << "the sign went before the board showed";
    EXPECT_FALSE(button_->property("opening").toBool());
    EXPECT_NE(Main().SessionPage()->cursor().shape(), Qt::BusyCursor);
    Main().ShowHomeView();
    EXPECT_TRUE(ExitedWithZero(WaitExit(board, 5000)));
}

// The real program, in folders of its own, driven by X input; the inspector
// tells where its widgets are.
class RealProgram {
public:
    bool Start()
    {
        if (!dir_.Create("qj-wb-program"))
            return false;
        for (const char* sub : {"config", "cache", "tmp", "run"})
            if (mkdir((dir_.path() + "/" + sub).c_str(), 0700) != 0)
                return false;
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir_.path() + "/config",
                                        "XDG_CACHE_HOME=" + dir_.path() + "/cache", "TMPDIR=" + dir_.path() + "/tmp",
                                        "XDG_RUNTIME_DIR=" + dir_.path() + "/run"};
        socket_ = dir_.path() + "/inspect.sock";
        for (const auto& entry : qjtest::InspectorClient::ProgramEnv(socket_, QJ_TESTS_BIN_DIR))
            env.push_back(entry.first + "=" + entry.second);
        inspector_.SetSocket(socket_);
        return process_.Start({std::string(QJ_PROGRAM_DIR) + "/QJScreenShare"}, env);
    }
    // Clicks the visible widget of that name once it is there.
    bool Click(const std::string& name, int timeoutMs = 10000)
    {
        qjtest::InspectedWidget widget;
        auto enabled = [](const qjtest::InspectedWidget& w) { return w.enabled; };
        if (!inspector_.WaitWidget(name, &widget, timeoutMs, enabled))
            return false;
        // A window just shown may still be placed by the window manager.
        if (!inspector_.WaitSettled(name, &widget, 1000, enabled))
            return false;
        return ClickAt(QPoint(widget.cx(), widget.cy()));
    }
    bool Visible(const std::string& name) { return inspector_.Visible(name); }
    // Where the visible widget of that name is (its middle, X server pixels).
    bool Where(const std::string& name, QPoint* middle, int timeoutMs = 10000)
    {
        qjtest::InspectedWidget widget;
        if (!inspector_.WaitSettled(name, &widget, timeoutMs))
            return false;
        *middle = QPoint(widget.cx(), widget.cy());
        return true;
    }
    // The inspector's socket. The whiteboard the program starts inherits its
    // environment and takes the socket over: a new connection then reaches it.
    const std::string& SocketPath() const { return socket_; }
    qjtest::TestProcess& Process() { return process_; }

private:
    qjtest::TempDir dir_;
    qjtest::TestProcess process_;
    qjtest::InspectorClient inspector_;
    std::string socket_;
};

// Escape in drawing mode hides the board; the session page's whiteboard
// button shows it again (a second start knocks at the running board).
TEST_F(WhiteboardLaunchTest, WhiteboardButtonBringsBackABoardEscapeHid)
{
    Main().hide();
    RealProgram program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(PumpUntil([&] { return program.Visible("pushButton_create_share"); }, 20000));
    if (program.Click("pushButton_ok", 6000))
        PumpUntil([&] { return !program.Visible("MessageBoxDialog"); }, 3000);
    ASSERT_TRUE(program.Click("pushButton_create_share"));
    ASSERT_TRUE(program.Click("pushButton_share")) << "the source chooser did not open";
    QPoint whiteboardButton;
    ASSERT_TRUE(program.Where("pushButton_white_board", &whiteboardButton, 20000)) << "the share did not start";

    ASSERT_TRUE(ClickAt(whiteboardButton));
    std::set<pid_t> boards;
    ASSERT_TRUE(PumpUntil([&boards] { return !(boards = ChildrenNamed("QJWhiteBoardSS")).empty(); }, 10000));
    ASSERT_TRUE(PumpUntil(BoardShows, 15000)) << "the board never showed";

    // Drawing mode by the bar's pen, then Escape on the board.
    qjtest::InspectorClient board(program.SocketPath());
    qjtest::InspectedWidget pen;
    ASSERT_TRUE(board.WaitSettled("toolButton_pen", &pen, 10000)) << "no tool bar";
    ASSERT_TRUE(ClickAt(QPoint(pen.cx(), pen.cy())));
    ASSERT_TRUE(qjtest::XDo({"mousemove", "700", "500", "mousedown", "1", "mousemove", "800", "560", "mousemove",
                             "900", "600", "mouseup", "1"}));
    ASSERT_TRUE(qjtest::XDo({"key", "Escape"}));
    ASSERT_TRUE(PumpUntil([] { return !BoardShows(); }, 5000)) << "Escape did not hide the board";

    ASSERT_TRUE(ClickAt(whiteboardButton));
    EXPECT_TRUE(PumpUntil(BoardShows, 10000)) << "the whiteboard button did not bring the board back";
    EXPECT_EQ(ChildrenNamed("QJWhiteBoardSS").count(*boards.begin()), 1u) << "the first board is the one shown";

    program.Process().Kill(SIGKILL);
    program.Process().Wait(5000);
    for (const char* helper : {"relaycast_win", "filehost_win"})
        for (pid_t pid : ChildrenNamed(helper)) {
            kill(pid, SIGKILL);
            WaitExit(pid, 3000);
        }
}

TEST_F(WhiteboardLaunchTest, WhiteboardEndsWithinTwoSecondsWhenTheProgramIsKilled)
{
    // Our own main window would sit over the program's, where the clicks go.
    Main().hide();
    RealProgram program;
    ASSERT_TRUE(program.Start());
    // Without a DNS-SD daemon on the test's system bus the program says so
    // once, two seconds after its start.
    ASSERT_TRUE(PumpUntil([&] { return program.Visible("pushButton_create_share"); }, 20000));
    if (program.Click("pushButton_ok", 6000))
        PumpUntil([&] { return !program.Visible("MessageBoxDialog"); }, 3000);
    ASSERT_TRUE(program.Click("pushButton_create_share"));
    ASSERT_TRUE(program.Click("pushButton_share")) << "the source chooser did not open";
    ASSERT_TRUE(program.Click("pushButton_white_board", 20000)) << "the share did not start";

    std::set<pid_t> boards;
    ASSERT_TRUE(PumpUntil([&boards] { return !(boards = ChildrenNamed("QJWhiteBoardSS")).empty(); }, 10000));
    const pid_t board = *boards.begin();
    ASSERT_TRUE(PumpUntil([] { return qjtest::XDo({"search", "--onlyvisible", "--name", "^画板$"}); }, 15000));
    EXPECT_EQ(WaitExit(board, 1500), -1) << "the board runs while the share runs";

    QElapsedTimer sinceKill;
    sinceKill.start();
    program.Process().Kill(SIGKILL);
    const int status = WaitExit(board, 6000);
    const qint64 took = sinceKill.elapsed();
    EXPECT_TRUE(ExitedWithZero(status));
    EXPECT_LE(took, 2000);
    program.Process().Wait(5000);
    // The killed program's helpers were adopted too.
    for (const char* helper : {"relaycast_win", "filehost_win"})
        for (pid_t pid : ChildrenNamed(helper)) {
            kill(pid, SIGKILL);
            WaitExit(pid, 3000);
        }
}

}  // namespace

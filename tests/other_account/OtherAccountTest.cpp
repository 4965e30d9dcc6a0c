// Another account on the same PC against a user's programs. The test makes two Unix
// users of its own (removed afterwards): "the user", who runs QJScreenShare, the
// session page's liveness block and QJWhiteBoardSS, and "the intruder", who first
// makes every object the programs used to find by a predictable name in the shared
// temporary folder (System V blocks and their locks, lock files, server sockets, the
// fallback runtime folder). The programs must start, find each other and end as
// they do alone. The same binary plays both users' small parts: run with --intruder it
// makes what it is told; with --writer it is the session page's side of the
// whiteboard's liveness tie (WhiteboardLaunch). Both users run copies of the programs and
// of this binary in a folder every account may enter: the build tree may sit in a home
// folder nobody else can enter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSharedMemory>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FreeIpcKey.h"
#include "LaunchMarker.h"
#include "PrivateDesktop.h"
#include "ProgramCopy.h"
#include "ScratchUser.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "UserScopedIpc.h"
#include "WaitUntil.h"
#include "WhiteboardLaunch.h"
#include "WhiteboardLiveness.h"

namespace {

const char* const kAccountTools[] = {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/setpriv"};

std::string SelfPath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool ExitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Runs a command to its end; true when it exited with 0.
bool RunCommand(const std::vector<std::string>& argv, std::string* out = nullptr) {
    return qjtest::ScratchUser::Run(argv, out);
}

// The tree the tests were built in (sources, build folder), hidden from the users'
// programs by an empty folder of root's mounted over it in a mount namespace of their
// own: what a clone in a home folder closed to others looks like to them, on every run.
// Empty where no mount namespace can be made.
std::vector<std::string> g_hiddenTrees;

// Words that run the rest of a command with the trees above hidden, for a user's launcher.
std::vector<std::string> HidingLauncher() {
    if (g_hiddenTrees.empty()) return {};
    std::vector<std::string> words = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                      "while [ \"$1\" != -- ]; do mount -t tmpfs -o mode=0700,size=64k qj-hidden-tree \"$1\" || exit 125; "
                                      "shift; done; shift; exec \"$@\"",
                                      "sh"};
    words.insert(words.end(), g_hiddenTrees.begin(), g_hiddenTrees.end());
    words.push_back("--");
    return words;
}

using qjtest::ScratchUser;

// The name the single-instance guard gave its block, lock, key files and server before
// they became the user's own: a hash anyone can compute of the program's name, its path
// in lower case and the user's login name.
QString OldBlockName(const QString& program, const QString& user) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("SingleApplication", 17);
    hash.addData(QFileInfo(program).fileName().toUtf8());
    hash.addData(QFileInfo(program).canonicalFilePath().toLower().toUtf8());
    hash.addData(user.toUtf8());
    return QString::fromLatin1(hash.result().toBase64().replace('/', '_'));
}

// Where Qt keeps the key file of a block or lock named key in the shared temporary folder.
std::string QtKeyFile(const QString& key, const char* prefix) {
    QString name = QString::fromLatin1(prefix);
    for (QChar c : key)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) name += c;
    name += QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
    return "/tmp/" + name.toStdString();
}

class Program {
public:
    // Starts argv (already wrapped to run as a user) with its output in log.
    bool Start(const std::vector<std::string>& argv, const std::string& log) {
        log_ = log;
        std::vector<std::string> full = {"/bin/sh", "-c", "exec \"$@\" >>'" + log + "' 2>&1", "sh"};
        full.insert(full.end(), argv.begin(), argv.end());
        return process_.Start(full);
    }
    int Wait(int ms) { return process_.Wait(ms); }
    pid_t Pid() const { return process_.Pid(); }
    void Terminate() {
        process_.Kill(SIGTERM);
        if (process_.Wait(10000) == -1) {
            process_.Kill(SIGKILL);
            process_.Wait(5000);
        }
    }
    std::string Log() const {
        std::ifstream in(log_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    qjtest::TestProcess process_;
    std::string log_;
};

// Why the two users cannot be made here, or "".
std::string CannotMakeUsers() {
    if (::geteuid() != 0) return "needs root to make the two users";
    for (const char* tool : kAccountTools)
        if (::access(tool, X_OK) != 0) return std::string("needs ") + tool + " to make the two users";
    return "";
}

class OtherAccountTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!CannotMakeUsers().empty()) return;
        copy_ = new qjtest::ProgramCopy;
        const bool copied = copy_->Create("qj-other-account-programs") && !copy_->Add(SelfPath()).empty() &&
                            copy_->AddFolder(QJ_PROGRAM_DIR, [](const std::string& name) {
                                return name == "QJScreenShare" || name == "QJWhiteBoardSS" ||
                                       (name.rfind("lib", 0) == 0 && name.size() > 3 &&
                                        name.compare(name.size() - 3, 3, ".so") == 0);
                            });
        if (!copied) {
            ADD_FAILURE() << "the programs could not be copied where the users may run them: " << copy_->error();
            delete copy_;
            copy_ = nullptr;
            return;
        }
        HideTheTree();
        desktop_ = new qjtest::PrivateDesktop;
        if (!desktop_->Start(1280, 800, false)) {
            ADD_FAILURE() << desktop_->error();
            delete desktop_;
            desktop_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
        delete copy_;
        copy_ = nullptr;
    }

    // Hides the source and build folders from the users where a mount namespace can be
    // made, unless the users' own folders lie inside them.
    static void HideTheTree() {
        g_hiddenTrees.clear();
        const std::filesystem::path source = std::filesystem::weakly_canonical(QJ_SOURCE_DIR);
        const std::filesystem::path build = std::filesystem::weakly_canonical(QJ_PROGRAM_DIR).parent_path();
        auto inside = [](const std::filesystem::path& path, const std::filesystem::path& folder) {
            const std::string p = path.string() + "/", f = folder.string() + "/";
            return p.compare(0, f.size(), f) == 0;
        };
        for (const auto& tree : {source, build}) {
            if (tree.parent_path() == tree || inside(copy_->path(), tree) || inside("/tmp", tree)) continue;
            if (!g_hiddenTrees.empty() && inside(tree, g_hiddenTrees.front())) continue;
            g_hiddenTrees.push_back(tree.string());
        }
        if (!g_hiddenTrees.empty() && !RunCommand({"/usr/bin/unshare", "--mount", "--propagation", "private", "--",
                                                   "/bin/mount", "-t", "tmpfs", "-o", "size=64k", "qj-hidden-tree",
                                                   g_hiddenTrees.front()})) {
            std::printf("no mount namespace here: the users' programs run with the build tree in sight\n");
            g_hiddenTrees.clear();
        }
    }

    // The users' copies of the programs and of this binary.
    static std::string Copied(const std::string& name) { return copy_->path() + "/" + name; }
    static std::string CopiedSelf() { return Copied(std::filesystem::path(SelfPath()).filename().string()); }

    void SetUp() override {
        const std::string cannot = CannotMakeUsers();
        if (!cannot.empty()) GTEST_SKIP() << cannot;
        ASSERT_NE(copy_, nullptr);
        ASSERT_NE(desktop_, nullptr);
        const std::string pid = std::to_string(::getpid());
        ASSERT_TRUE(user_.Create("qjuser" + pid)) << "useradd failed";
        ASSERT_TRUE(intruder_.Create("qjintr" + pid)) << "useradd failed";
        user_.SetLauncher(HidingLauncher());
        intruder_.SetLauncher(HidingLauncher());
        ASSERT_TRUE(home_.Create("qj-other-account"));
        ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
        home = home_.path() + "/home";
        runtime = home_.path() + "/run";
        for (const std::string& dir : {home, runtime}) {
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
            ASSERT_EQ(::chown(dir.c_str(), user_.uid(), user_.gid()), 0);
        }
        // Sanitizer reports of both users' programs (a sanitizer run's).
        const std::string reports = home_.path() + "/reports";
        ASSERT_EQ(::mkdir(reports.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(reports.c_str(), 01777), 0);
        ASSERT_TRUE(intruderProcess_.Start(intruder_.As(Env(false), {CopiedSelf(), "--intruder"})));
    }

    void TearDown() override {
        for (Program* p : {&share_, &board_}) p->Terminate();
        writerProcess_.Stop();
        intruderProcess_.Stop();
        // Sanitizer reports of the users' programs, to where the run collects them.
        for (const QFileInfo& report : QDir(QString::fromStdString(home_.path() + "/reports")).entryInfoList(QDir::Files)) {
            const size_t index = std::stoul(report.completeBaseName().toStdString());
            if (index < reportPaths_.size())
                QFile::copy(report.filePath(), QString::fromStdString(reportPaths_[index]) + ".other-account." +
                                                   report.suffix());
        }
        // What the intruder left in the shared folders (its blocks went with it).
        for (const std::string& path : leftovers_) {
            ::unlink(path.c_str());
            ::rmdir(path.c_str());
        }
    }

    // The user's environment: its own home and display, and a runtime folder of its own
    // only when withRuntime (without one the programs find a folder for themselves).
    std::vector<std::string> Env(bool withRuntime) const {
        std::vector<std::string> env = {"HOME=" + home,
                                        "DISPLAY=" + (desktop_ ? desktop_->display() : std::string()),
                                        "PATH=/usr/local/bin:/usr/bin:/bin",
                                        "LANG=C.UTF-8",
                                        "QT_QPA_PLATFORM=xcb",
                                        "QT_FONT_DPI=96",
                                        "NO_AT_BRIDGE=1",
                                        "QJ_LOOPBACK_ONLY=1",
                                        // No bus to find or start: the programs do without.
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-session-bus",
                                        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home + "/no-system-bus",
                                        "XDG_CONFIG_HOME=" + home + "/.config",
                                        "XDG_CACHE_HOME=" + home + "/.cache",
                                        "XDG_DATA_HOME=" + home + "/.local/share",
                                        "LD_LIBRARY_PATH=" + (copy_ ? copy_->LibraryPath() : std::string())};
        if (withRuntime) env.push_back("XDG_RUNTIME_DIR=" + runtime);
        // A sanitizer run's settings reach the programs it watches; their reports go where
        // the user may write, and are handed on to the run's own folder afterwards. Its
        // suppression files are read from the users' copy (the tree may be closed to them).
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "G_SLICE", "LD_PRELOAD"}) {
            const char* value = std::getenv(name);
            if (!value) continue;
            std::string text = value;
            auto replacePath = [&text](const std::string& key, const std::function<std::string(const std::string&)>& by) {
                const auto at = text.find(key);
                if (at == std::string::npos) return;
                const auto end = text.find(':', at);
                const size_t from = at + key.size();
                const std::string path = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
                text.replace(from, path.size(), by(path));
            };
            replacePath("log_path=", [this](const std::string& path) {
                reportPaths_.push_back(path);
                return home_.path() + "/reports/" + std::to_string(reportPaths_.size() - 1);
            });
            replacePath("suppressions=", [](const std::string& path) {
                const std::string copy = copy_ ? copy_->Add(path) : std::string();
                return copy.empty() ? path : copy;
            });
            env.push_back(std::string(name) + "=" + text);
        }
        return env;
    }

    // One line to the intruder; true when it says it did it.
    bool Intrude(const std::string& command) {
        if (!intruderProcess_.WriteLine(command)) return false;
        std::string line;
        if (!intruderProcess_.ReadLine(line, 20000)) return false;
        EXPECT_EQ(line, "ok") << command;
        return line == "ok";
    }

    // Everything the programs found by a predictable name in the shared temporary folder
    // before, made first by the intruder and kept from the user: blocks too small to use
    // with locks the user may not take, lock files and server sockets the user may not
    // open or replace, the fallback runtime folder, and the whiteboard's liveness block.
    void TakeTheOldNames(const std::string& livenessMode, bool instanceNames = true) {
        const QString user = QString::fromStdString(user_.name());
        if (instanceNames) {
            for (const char* program : {"QJScreenShare", "QJWhiteBoardSS"}) {
                const QString name = OldBlockName(QString::fromStdString(Copied(program)), user);
                const std::string text = name.toStdString();
                ASSERT_TRUE(Intrude("shm " + text + " 1 600"));
                leftovers_.push_back(QtKeyFile(name, "qipc_sharedmemory_"));
                leftovers_.push_back(QtKeyFile(name, "qipc_systemsem_"));
                for (const std::string& file :
                     {"/tmp/" + text, "/tmp/" + text + "-" + std::to_string(user_.uid()) + ".lock"}) {
                    ASSERT_TRUE(Intrude("file " + file + " 600"));
                    leftovers_.push_back(file);
                }
            }
            const std::string folder = "/tmp/qjscreenshare-" + std::to_string(user_.uid());
            ASSERT_TRUE(Intrude("dir " + folder + " 700"));
            leftovers_.push_back(folder);
        }
        ASSERT_TRUE(Intrude(std::string("shm ") + WhiteboardLiveness::kBlockKey + " 1024 " + livenessMode + " " +
                            WhiteboardLiveness::kMarker));
        leftovers_.push_back(QtKeyFile(QString::fromLatin1(WhiteboardLiveness::kBlockKey), "qipc_sharedmemory_"));
        leftovers_.push_back(QtKeyFile(QString::fromLatin1(WhiteboardLiveness::kBlockKey), "qipc_systemsem_"));
    }

    // Visible windows of a process on the test's desktop.
    std::string Windows(pid_t pid) const {
        std::string out;
        RunCommand({"/usr/bin/env", "DISPLAY=" + desktop_->display(), "/usr/bin/xdotool", "search", "--onlyvisible",
                    "--pid", std::to_string(pid)},
                   &out);
        return out;
    }

    // Whether the program showed a window and still runs.
    ::testing::AssertionResult Shows(Program& program, const char* what) {
        bool shown = false;
        qjtest::WaitUntil(
            [&] {
                if (program.Wait(0) != -1) return true;
                shown = !Windows(program.Pid()).empty();
                return shown;
            },
            30000);
        if (shown && program.Wait(0) == -1) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << what << " did not start; its output:\n" << program.Log();
    }

    // The writer says whether it holds a block with the marker.
    bool OpenSession(bool* valid) {
        const std::vector<std::string> argv = {CopiedSelf(), "--writer"};
        if (!writerProcess_.Start(user_.As(Env(withRuntime_), argv))) return false;
        std::string rest;
        if (!writerProcess_.WaitForPrefix("valid=", rest, 20000)) return false;
        *valid = rest == "1";
        return true;
    }
    bool EndSession() {
        std::string rest;
        return writerProcess_.WriteLine("end") && writerProcess_.WaitForPrefix("ended", rest, 20000);
    }

    void StartBoard() {
        // The argument the session page hands over: Base64 of the styled JSON.
        const std::string argument = QByteArray("{\n   \"cmd\" : \"show_hide\"\n}\n").toBase64().toStdString();
        ASSERT_TRUE(board_.Start(user_.As(Env(withRuntime_), {Copied("QJWhiteBoardSS"), argument}),
                                 home_.path() + "/board.log"));
    }

    static qjtest::PrivateDesktop* desktop_;
    static qjtest::ProgramCopy* copy_;
    ScratchUser user_, intruder_;
    qjtest::TempDir home_;
    std::string home, runtime;
    bool withRuntime_ = true;
    qjtest::TestProcess intruderProcess_, writerProcess_;
    Program share_, board_;
    std::vector<std::string> leftovers_;
    mutable std::vector<std::string> reportPaths_;
};

qjtest::PrivateDesktop* OtherAccountTest::desktop_ = nullptr;
qjtest::ProgramCopy* OtherAccountTest::copy_ = nullptr;

class ProgramsStart : public OtherAccountTest, public ::testing::WithParamInterface<bool> {};

// Both programs start and find their second starts, whatever another account made first;
// with a runtime folder of the user's, and without one (the fallback folder taken too).
TEST_P(ProgramsStart, WhateverAnotherAccountMadeFirst) {
    withRuntime_ = GetParam();
    TakeTheOldNames("600");

    ASSERT_TRUE(share_.Start(user_.As(Env(withRuntime_), {Copied("QJScreenShare")}), home_.path() + "/share.log"));
    EXPECT_TRUE(Shows(share_, "QJScreenShare"));
    // Still one program: a second start hands over and ends with 0.
    Program second;
    ASSERT_TRUE(second.Start(user_.As(Env(withRuntime_), {Copied("QJScreenShare")}), home_.path() + "/second.log"));
    EXPECT_TRUE(ExitedWith(second.Wait(30000), 0)) << second.Log();
    EXPECT_EQ(share_.Wait(0), -1) << "the first copy ended";

    // The session page ties a whiteboard, which starts and ends with the session.
    bool valid = false;
    ASSERT_TRUE(OpenSession(&valid));
    EXPECT_TRUE(valid) << "the session page could not make its block";
    StartBoard();
    EXPECT_TRUE(Shows(board_, "QJWhiteBoardSS"));
    ASSERT_TRUE(EndSession());
    EXPECT_TRUE(ExitedWith(board_.Wait(5000), 0)) << "the whiteboard outlived the session:\n" << board_.Log();

    // They met in a folder of the user's own: the runtime folder's, or without one (the
    // temporary folder's name taken) the home folder's.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string met = withRuntime_ ? runtime + "/qjscreenshare" : home + "/.cache/qjscreenshare-" + host;
    struct stat st {};
    ASSERT_EQ(::lstat(met.c_str(), &st), 0) << met;
    EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == user_.uid() && (st.st_mode & 077) == 0) << met;
    EXPECT_FALSE(QDir(QString::fromStdString(met)).entryList(QDir::Files | QDir::System).isEmpty()) << met;
}

INSTANTIATE_TEST_SUITE_P(Runtime, ProgramsStart, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithRuntimeFolder" : "WithoutRuntimeFolder");
                         });

// The intruder's block under the whiteboard's old name, open to everyone (its lock too)
// and holding the marker: another word in it does not end the user's whiteboard during
// the session, and it does not keep the whiteboard alive after the session.
TEST_F(OtherAccountTest, AnotherAccountsWordDoesNotEndAUsersWhiteboard) {
    TakeTheOldNames("666", false);
    bool valid = false;
    ASSERT_TRUE(OpenSession(&valid));
    EXPECT_TRUE(valid);
    StartBoard();
    ASSERT_TRUE(Shows(board_, "QJWhiteBoardSS"));
    ASSERT_TRUE(Intrude(std::string("write ") + WhiteboardLiveness::kBlockKey + " xxxx"));
    // The whiteboard looks at its block once a second.
    EXPECT_EQ(board_.Wait(3000), -1) << "another account's word ended the whiteboard";
}

TEST_F(OtherAccountTest, AnotherAccountsBlockDoesNotKeepAUsersWhiteboardAlive) {
    TakeTheOldNames("666", false);
    bool valid = false;
    ASSERT_TRUE(OpenSession(&valid));
    EXPECT_TRUE(valid);
    StartBoard();
    ASSERT_TRUE(Shows(board_, "QJWhiteBoardSS"));
    ASSERT_TRUE(EndSession());
    EXPECT_TRUE(ExitedWith(board_.Wait(5000), 0)) << "another account's block kept the whiteboard alive";
}

// A block another account put under the very key of a user's block (it can read the
// keys in use from the system) is never taken for the user's: the user's block gets
// another key, the whiteboard does not read the stranger's, and the stranger's stays
// as it was.
TEST_F(OtherAccountTest, ABlockUnderTheUsersOwnKeyIsNeverTakenForTheUsers) {
    QSharedMemory probe;
    ASSERT_TRUE(WhiteboardLiveness::NameBlock(probe));
    const std::string keyFile = QFile::encodeName(probe.nativeKey()).toStdString();
    ASSERT_TRUE(qjtest::GiveKeyFileAFreeKey(keyFile));
    const key_t key = ::ftok(keyFile.c_str(), 'Q');
    ASSERT_NE(key, -1);
    std::ostringstream hex;
    hex << std::hex << key;
    ASSERT_TRUE(Intrude("key " + hex.str() + " 1024 666 " + WhiteboardLiveness::kMarker));
    EXPECT_TRUE(readLaunchMarker().isEmpty()) << "the whiteboard read a stranger's block";

    {
        WhiteboardLaunch launch;
        ASSERT_TRUE(launch.IsValid());
        EXPECT_TRUE(launch.WriteMarker(WhiteboardLaunch::kMarker));
        QSharedMemory mine;
        ASSERT_TRUE(WhiteboardLiveness::NameBlock(mine));
        ASSERT_TRUE(mine.attach(QSharedMemory::ReadOnly));
        EXPECT_TRUE(UserScopedIpc::OwnedByThisUser(mine));
        EXPECT_NE(::ftok(keyFile.c_str(), 'Q'), key) << "the user's block kept the taken key";
        mine.detach();
        EXPECT_EQ(readLaunchMarker(), QLatin1String(WhiteboardLaunch::kMarker)) << "our own block is read";
    }
    // The stranger's block is still there, untouched.
    const int id = ::shmget(key, 0, 0);
    ASSERT_NE(id, -1);
    shmid_ds status {};
    ASSERT_EQ(::shmctl(id, IPC_STAT, &status), 0);
    EXPECT_EQ(status.shm_perm.uid, intruder_.uid());
}

// --- the users' parts ------------------------------------------------------

// Makes what it is told, as the account it runs as, and keeps its blocks until its
// input ends:
//   shm NAME SIZE MODE [TEXT]   a Qt block of that key in the temporary folder
//   key HEX SIZE MODE [TEXT]    a System V block under that numeric key
//   write NAME TEXT             TEXT and a NUL into block NAME
//   file PATH MODE, dir PATH MODE
union semun_arg {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

int IntruderMain() {
    std::map<std::string, std::unique_ptr<QSharedMemory>> blocks;
    std::map<std::string, void*> raw;
    auto setMode = [](int id, int mode) {
        shmid_ds status {};
        if (::shmctl(id, IPC_STAT, &status) != 0) return false;
        status.shm_perm.mode = static_cast<unsigned short>(mode);
        return ::shmctl(id, IPC_SET, &status) == 0;
    };
    auto put = [](void* data, int size, const std::string& text) {
        std::memset(data, 0, static_cast<size_t>(size));
        std::memcpy(data, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(size)));
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string what, name, text;
        int size = 0, mode = 0;
        in >> what >> name;
        bool ok = false;
        if (what == "shm") {
            in >> size >> std::oct >> mode >> text;
            auto block = std::make_unique<QSharedMemory>(QString::fromStdString(name));
            if (block->create(size)) {
                const key_t key = ::ftok(QFile::encodeName(block->nativeKey()).constData(), 'Q');
                ok = setMode(::shmget(key, 0, 0), mode);
                // Its lock as open as the block, so that whoever may use the one may take the other.
                const std::string lockFile = QtKeyFile(QString::fromStdString(name), "qipc_systemsem_");
                const int semaphore = ::semget(::ftok(lockFile.c_str(), 'Q'), 1, 0);
                semid_ds lock {};
                semun_arg arg;
                arg.buf = &lock;
                ok = ok && semaphore != -1 && ::semctl(semaphore, 0, IPC_STAT, arg) == 0;
                lock.sem_perm.mode = static_cast<unsigned short>(mode);
                ok = ok && ::semctl(semaphore, 0, IPC_SET, arg) == 0;
                put(block->data(), block->size(), text);
                blocks[name] = std::move(block);
            }
        } else if (what == "key") {
            in >> size >> std::oct >> mode >> text;
            const key_t key = static_cast<key_t>(std::stoul(name, nullptr, 16));
            const int id = ::shmget(key, static_cast<size_t>(size), IPC_CREAT | IPC_EXCL | mode);
            void* data = id == -1 ? reinterpret_cast<void*>(-1) : ::shmat(id, nullptr, 0);
            if (data != reinterpret_cast<void*>(-1)) {
                put(data, size, text);
                raw[name] = data;
                ok = true;
            }
        } else if (what == "write") {
            in >> text;
            if (blocks.count(name)) {
                put(blocks[name]->data(), blocks[name]->size(), text);
                ok = true;
            }
        } else if (what == "file") {
            in >> std::oct >> mode;
            const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, mode);
            ok = fd >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
            if (fd >= 0) ::close(fd);
        } else if (what == "dir") {
            in >> std::oct >> mode;
            ok = ::mkdir(name.c_str(), static_cast<mode_t>(mode)) == 0 && ::chmod(name.c_str(), static_cast<mode_t>(mode)) == 0;
        }
        std::cout << (ok ? "ok" : "failed: " + line) << std::endl;
    }
    for (auto& entry : raw) {
        const int id = ::shmget(static_cast<key_t>(std::stoul(entry.first, nullptr, 16)), 0, 0);
        ::shmdt(entry.second);
        if (id != -1) ::shmctl(id, IPC_RMID, nullptr);
    }
    return 0;
}

// The session page's side: makes the liveness block with the marker as the page does at
// the first whiteboard click, and lets it go on "end" as the page does when the session
// ends.
int WriterMain() {
    auto launch = std::make_unique<WhiteboardLaunch>();
    const bool valid = launch->IsValid() && launch->WriteMarker(WhiteboardLaunch::kMarker);
    std::cout << "valid=" << (valid ? 1 : 0) << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "end") {
            launch.reset();
            std::cout << "ended" << std::endl;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--intruder") == 0 || std::strcmp(argv[1], "--writer") == 0)) {
        QCoreApplication app(argc, argv);
        return std::strcmp(argv[1], "--intruder") == 0 ? IntruderMain() : WriterMain();
    }
    ::testing::InitGoogleTest(&argc, argv);
    signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

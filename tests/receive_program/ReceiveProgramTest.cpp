// A pupil's QJScreenShare receiving a file from a teacher, as the pupil meets it: the real
// program on a desktop of the test's own joins qj-host-probe by its typed address and is
// driven by X input alone (the inspector plugin tells where its widgets are). The host
// offers a file whose name would hide it in the home folder; the receive dialog names the
// file as it lands and, once done, the folder it went to. At a scale factor of 1.0 and
// 1.5; the dialog's pictures are kept for a person to look at. The test runs in a network
// namespace of its own, so the share takes the port a typed address joins (9501).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include <cstdlib>
#include <fstream>
#include <cstdio>
#include <functional>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BusyLoops.h"
#include "ProbeProcess.h"
#include "ProgramOnDesktop.h"
#include "PumpUntil.h"
#include "TestFiles.h"

namespace {

using Widget = qjtest::InspectedWidget;

bool g_ownNetwork = false;

// A machine that holds the host's address and answers its file server's port: every
// request gets other bytes, whole and well formed.
class RogueFileServer {
public:
    explicit RogueFileServer(std::string body) : body_(std::move(body)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof sin;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &size) != 0)
            return;
        port_ = ntohs(sin.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~RogueFileServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    uint16_t Port() const { return port_; }
    int Served() const { return served_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            for (ssize_t got; request.find("\r\n\r\n") == std::string::npos &&
                              (got = recv(client, buffer, sizeof buffer, 0)) > 0;)
                request.append(buffer, size_t(got));
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                       std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            for (size_t sent = 0; sent < answer.size();) {
                const ssize_t put = send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (put <= 0) break;
                sent += size_t(put);
            }
            ++served_;
            close(client);
        }
    }

    std::string body_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};

// The port the host's file server listens on, 0 when none is found.
uint16_t FileServerPort() {
    FILE* out = popen("ss -Htlnp 2>/dev/null", "r");
    if (!out) return 0;
    uint16_t port = 0;
    char line[1024];
    while (fgets(line, sizeof line, out)) {
        const std::string text(line);
        if (text.find("\"filehost_win\"") == std::string::npos) continue;
        // "LISTEN 0 4096 0.0.0.0:40123 0.0.0.0:* users:((...))": the local address's port.
        const size_t colon = text.find(':');
        if (colon != std::string::npos) port = uint16_t(std::atoi(text.c_str() + colon + 1));
        if (port) break;
    }
    pclose(out);
    return port;
}

// Connections to the host's file server go to the rogue's port instead, in this
// namespace, while it lives.
class Redirect {
public:
    Redirect(uint16_t from, uint16_t to) {
        on_ = std::system("nft add table ip qjrogue && nft add chain ip qjrogue out "
                          "'{ type nat hook output priority -100; }'") == 0 &&
              std::system(("nft add rule ip qjrogue out ip daddr 127.0.0.1 tcp dport " + std::to_string(from) +
                           " redirect to :" + std::to_string(to))
                              .c_str()) == 0;
    }
    ~Redirect() { Off(); }
    bool On() const { return on_; }
    void Off() {
        if (on_) (void)std::system("nft delete table ip qjrogue");
        on_ = false;
    }

private:
    bool on_ = false;
};

class ReceiveProgramTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!g_ownNetwork) GTEST_SKIP() << "needs root for a network namespace of its own";
        ASSERT_TRUE(work_.Create("qjr"));
        save_ = work_.path() + "/save";
        teacher_ = work_.path() + "/teacher";
        for (const std::string& folder : {save_, teacher_}) ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        qjtest::ProgramOnDesktop::Options options;
        options.prefix = "qjr-program";
        options.scale = GetParam();
        options.settings = "QJScreen.save.path=" + save_ + "\n";
        const std::string failure = program_.Start(options);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    void TearDown() override {
        if (HasFailure()) {
            Keep("failed");
            for (const char* key : {"label_text", "label_where", "label_finish"})
                for (const Widget& label : inspector_.Widgets(key))
                    printf("%s: %s\n", key, label.text.toUtf8().constData());
        }
        program_.Stop(HasFailure());
    }

    QImage Screenshot(const QRect& area = QRect()) {
        const std::string path = program_.Path("shot.png");
        QFile::remove(QString::fromStdString(path));
        if (!program_.Screenshot(path)) return QImage();
        const QImage image(QString::fromStdString(path));
        return area.isNull() ? image : image.copy(area);
    }
    void Keep(const QString& name, const QRect& area = QRect()) {
        if (QDir().mkpath(QStringLiteral(QJ_ARTIFACT_DIR)))
            Screenshot(area).save(QStringLiteral(QJ_ARTIFACT_DIR "/%1-x%2.png").arg(name, QLatin1String(GetParam())));
    }

    // The inspector's sizes and the program's own global positions are in the program's
    // logical pixels; the X server's are those times the scale factor.
    QPoint OnScreen(const Widget& w) const {
        const double scale = std::atof(GetParam());
        return QPoint(qRound((w.qtX + w.w / 2.0) * scale), qRound((w.qtY + w.h / 2.0) * scale));
    }
    QRect OnScreen(const Widget& window, bool) const {
        const double scale = std::atof(GetParam());
        return QRect(qRound(window.qtX * scale), qRound(window.qtY * scale), qRound(window.w * scale),
                     qRound(window.h * scale));
    }
    bool ClickOn(const std::string& key, const std::function<bool(const Widget&)>& want = nullptr) {
        Widget widget;
        return inspector_.WaitSettled(key, &widget, 10000, want) && qjtest::ClickAt(OnScreen(widget));
    }
    // Clicks into a line edit and types text over what it holds, until the field shows it
    // (keys typed before the click has given the field the focus go elsewhere).
    bool TypeInto(const std::string& key, const std::string& text, const char* windowClass) {
        const auto inWindow = [windowClass](const Widget& w) { return w.windowClass == windowClass; };
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!ClickOn(key, inWindow) || !qjtest::XDo({"key", "ctrl+a"}) ||
                !qjtest::XDo({"type", "--delay", "20", QString::fromStdString(text)}))
                return false;
            Widget field;
            if (inspector_.WaitWidget(key, &field, 3000, [&](const Widget& w) {
                    return inWindow(w) && w.text == QString::fromStdString(text);
                }))
                return true;
        }
        return false;
    }
    // The text of the visible label of that name in the receive dialog.
    QString DialogText(const std::string& key) {
        for (const Widget& w : inspector_.Widgets(key))
            if (w.windowClass == "ReceiveFileProgressDialog") return w.text;
        return QString();
    }

    // Starts a host in the test's namespace and joins it as "Pupil" by its typed
    // address; *joined is the host's event for the join.
    void JoinHost(e2e::ProbeProcess& host, QJsonObject* joined) {
        ASSERT_TRUE(host.Start({std::string(QJ_PROGRAM_DIR) + "/qj-host-probe", "--name", "class"},
                               {"QJ_PIPE_DIR=" + teacher_}));
        std::string port;
        ASSERT_TRUE(host.WaitLinePrefix("port=", &port, 30000));
        ASSERT_EQ(port, "9501") << "the namespace is the test's own, its first share port is free";
        ASSERT_TRUE(ClickOn("pushButton_manual_input"));
        ASSERT_TRUE(TypeInto("lineEdit_IP", "127.0.0.1", "InputIPDialog"));
        ASSERT_TRUE(TypeInto("lineEdit_name", "Pupil", "InputIPDialog"));
        ASSERT_TRUE(ClickOn("pushButton_join_share"));
        *joined = host.WaitEvent("joined", 30000);
        ASSERT_FALSE(joined->isEmpty()) << "the typed address did not join";
    }

    static QString TaskOf(const QJsonObject& sendOutcome) {
        const QJsonArray tasks = sendOutcome.value("tasks").toArray();
        return tasks.isEmpty() ? QString() : tasks.first().toObject().value("task_id").toString();
    }

    qjtest::TempDir work_;
    std::string save_, teacher_;
    qjtest::ProgramOnDesktop program_;
    qjtest::InspectorClient& inspector_ = program_.inspector();
};

TEST_P(ReceiveProgramTest, TheDialogNamesTheFileAndTheFolderItWasSavedIn) {
    e2e::ProbeProcess host;
    QJsonObject joined;
    ASSERT_NO_FATAL_FAILURE(JoinHost(host, &joined));

    // A file a host could mean to hide in the pupil's home folder.
    const std::string offered = teacher_ + "/.bash_aliases";
    std::ofstream(offered) << "alias ls='echo gotcha'\n";
    ASSERT_TRUE(host.Command({{"cmd", "send_file"}, {"user_ids", QJsonArray{joined.value("id")}},
                              {"path", QString::fromStdString(offered)}}));

    Widget done;
    ASSERT_TRUE(inspector_.WaitWidget("label_finish", &done, 30000,
                                      [](const Widget& w) { return w.windowClass == "ReceiveFileProgressDialog"; }))
        << "the transfer did not finish";
    EXPECT_EQ(done.text.toStdString(), "已完成");
    EXPECT_EQ(DialogText("label_text").toStdString(), "接收文件：_bash_aliases");
    EXPECT_EQ(DialogText("label_where").toStdString(), "已保存到：" + save_);
    Widget dialog;
    ASSERT_TRUE(inspector_.WaitSettled("ReceiveFileProgressDialog", &dialog, 5000));
    Keep(QStringLiteral("receive-done"), OnScreen(dialog, true));

    ASSERT_TRUE(ClickOn("pushButton_true", [](const Widget& w) { return w.windowClass == "ReceiveFileProgressDialog"; }));
    EXPECT_TRUE(qjtest::WaitUntil([&] { return !inspector_.Visible("ReceiveFileProgressDialog"); }, 5000));
    std::ifstream landed(save_ + "/_bash_aliases");
    std::string content((std::istreambuf_iterator<char>(landed)), {});
    EXPECT_EQ(content, "alias ls='echo gotcha'\n");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(save_ + "/.bash_aliases")));
}

// Three files the host offers at once, every core busy: one dialog takes them one
// after the other, numbered, without a click between them, and waits on the last for
// "确定"; each lands whole.
TEST_P(ReceiveProgramTest, ThreeFilesOfferedAtOnceComeInOneDialog) {
    e2e::ProbeProcess host;
    QJsonObject joined;
    ASSERT_NO_FATAL_FAILURE(JoinHost(host, &joined));

    const std::vector<std::pair<std::string, size_t>> files = {
        {"讲义.pdf", 8u << 20}, {"练习.docx", 2u << 20}, {"答案.txt", 3000}};
    qjtest::BusyLoops busy(int(std::thread::hardware_concurrency()) * 2);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string path = teacher_ + "/" + files[i].first;
        ASSERT_TRUE(qjtest::WriteRandomFile(path, files[i].second, unsigned(5 + i)));
        ASSERT_TRUE(host.Command({{"cmd", "send_file"}, {"user_ids", QJsonArray{joined.value("id")}},
                                  {"path", QString::fromStdString(path)}}));
    }
    // Each file says where it was saved as it lands; on a busy machine the second may
    // stand saved a while before the third is offered: the last one is the third's.
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            return DialogText("label_text") == QStringLiteral("接收文件（3/3）：答案.txt") &&
                   DialogText("label_where").startsWith(QStringLiteral("已保存到"));
        },
        60000))
        << "label_text: " << DialogText("label_text").toStdString()
        << ", label_where: " << DialogText("label_where").toStdString();
    int dialogs = 0;
    for (const Widget& window : inspector_.Windows())
        dialogs += window.cls == QLatin1String("ReceiveFileProgressDialog");
    EXPECT_EQ(dialogs, 1);
    Widget dialog;
    ASSERT_TRUE(inspector_.WaitSettled("ReceiveFileProgressDialog", &dialog, 5000));
    Keep(QStringLiteral("receive-three-done"), OnScreen(dialog, true));
    ASSERT_TRUE(ClickOn("pushButton_true", [](const Widget& w) { return w.windowClass == "ReceiveFileProgressDialog"; }));
    EXPECT_TRUE(qjtest::WaitUntil([&] { return !inspector_.Visible("ReceiveFileProgressDialog"); }, 5000));
    for (const auto& file : files)
        EXPECT_EQ(qjtest::FileDigest(QString::fromStdString(save_ + "/" + file.first)),
                  qjtest::FileDigest(QString::fromStdString(teacher_ + "/" + file.first)))
            << file.first;
    // The host saw each go out whole.
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] {
            host.Poll(20);
            return host.Count([](const QJsonObject& e) {
                       return e.value("event") == "file_progress" && e.value("progress").toInt() == 100;
                   }) == 3;
        },
        10000));
}

// Forty files offered in a row, faster than the pupil's narrow link takes them (the
// test's loopback capped at 16 Mbit/s): the pupil takes the one it receives and as many
// as wait in its queue, and turns down the rest; the host learns of each turned-down
// file as such. No offer is lost unsaid: every one ends saved whole or refused with the
// host told, none ends "not received" and none is left hanging.
TEST_P(ReceiveProgramTest, FortyOffersInARowAreEachSavedOrTurnedDownWithTheHostTold) {
    e2e::ProbeProcess host;
    QJsonObject joined;
    ASSERT_NO_FATAL_FAILURE(JoinHost(host, &joined));

    constexpr int kOffers = 40;
    constexpr size_t kBytes = 1u << 20;
    std::vector<std::string> names;
    for (int i = 0; i < kOffers; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "offer-%02d.bin", i);
        names.push_back(name);
        ASSERT_TRUE(qjtest::WriteRandomFile(teacher_ + "/" + name, kBytes, unsigned(100 + i)));
    }
    // A bucket larger than loopback's largest packet, or those would never pass.
    struct Cap {
        bool on = std::system("tc qdisc replace dev lo root tbf rate 16mbit burst 256kb latency 400ms") == 0;
        ~Cap() {
            if (on) (void)std::system("tc qdisc del dev lo root");
        }
    } cap;
    ASSERT_TRUE(cap.on) << "the loopback's rate cannot be capped";

    // Task id -> file, for every offer.
    std::map<QString, std::string> tasks;
    for (const std::string& name : names) {
        ASSERT_TRUE(host.Command({{"cmd", "send_file"}, {"user_ids", QJsonArray{joined.value("id")}},
                                  {"path", QString::fromStdString(teacher_ + "/" + name)}}));
        const QJsonObject outcome = host.WaitEvent(
            [&](const QJsonObject& e) { return e.value("cmd") == "send_file" && !tasks.count(TaskOf(e)); }, 10000);
        ASSERT_FALSE(outcome.isEmpty()) << "no outcome for " << name;
        tasks[TaskOf(outcome)] = name;
    }
    ASSERT_EQ(tasks.size(), size_t(kOffers));

    std::set<QString> sent, refused, otherwise;
    const auto tally = [&] {
        sent.clear();
        refused.clear();
        otherwise.clear();
        for (const QJsonObject& e : host.Events()) {
            const QString task = e.value("task_id").toString();
            if (!tasks.count(task)) continue;
            if (e.value("event") == "file_progress" && e.value("progress").toInt() == 100) sent.insert(task);
            if (e.value("event") == "file_ended")
                (e.value("end") == "queue_full" ? refused : otherwise).insert(task);
        }
        return sent.size() + refused.size() + otherwise.size() >= size_t(kOffers);
    };
    const bool allEnded = qjtest::WaitUntil(
        [&] {
            host.Poll(50);
            return tally();
        },
        120000);
    EXPECT_TRUE(allEnded) << "sent " << sent.size() << ", refused " << refused.size() << ", otherwise "
                          << otherwise.size() << " of " << kOffers;
    EXPECT_TRUE(otherwise.empty()) << otherwise.size() << " offers ended neither saved nor refused";
    // The one received and the sixteen that wait for it are taken; with the rest coming
    // in far faster than the link carries them, some find no room.
    EXPECT_GE(sent.size(), 17u);
    EXPECT_GE(refused.size(), 1u);
    printf("forty offers: %zu saved, %zu refused with the host told\n", sent.size(), refused.size());
    // The receive dialog counts what it took and waits on the last for "确定", saved.
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] {
            return DialogText("label_text").startsWith(QStringLiteral("接收文件（%1/%1）").arg(sent.size())) &&
                   DialogText("label_where").startsWith(QStringLiteral("已保存到"));
        },
        30000))
        << DialogText("label_text").toStdString();
    // Sent whole is not yet in place: the last file lands once the dialog says so.
    for (const auto& task : tasks) {
        const QString saved = QString::fromStdString(save_ + "/" + task.second);
        if (sent.count(task.first)) {
            EXPECT_EQ(qjtest::FileDigest(saved), qjtest::FileDigest(QString::fromStdString(teacher_ + "/" + task.second)))
                << task.second;
            EXPECT_FALSE(refused.count(task.first)) << task.second << " both sent and refused";
        } else if (refused.count(task.first)) {
            EXPECT_FALSE(QFile::exists(saved)) << task.second << " was refused but saved";
        }
    }
    Widget dialog;
    if (inspector_.WaitSettled("ReceiveFileProgressDialog", &dialog, 5000))
        Keep(QStringLiteral("receive-forty-done"), OnScreen(dialog, true));
}

// Another machine answers at the host's address and file port (a rogue that took the
// teacher's address) and serves other bytes, of the same size, under the offered file's
// id. The offer came over the share's own channel with the file's digest: nothing is
// saved, the pupil reads that the file failed its check, and the host is told that this
// file failed for this pupil. Once the real file server answers again, a file sent
// lands whole.
TEST_P(ReceiveProgramTest, FileBytesServedByAnotherMachineAreNotSavedAndTheHostIsTold) {
    e2e::ProbeProcess host;
    QJsonObject joined;
    ASSERT_NO_FATAL_FAILURE(JoinHost(host, &joined));
    const std::string name = "讲义.pdf";
    const std::string offered = teacher_ + "/" + name;
    constexpr size_t kBytes = 3u << 20;
    ASSERT_TRUE(qjtest::WriteRandomFile(offered, kBytes, 77));

    uint16_t filePort = 0;
    ASSERT_TRUE(qjtest::WaitUntil([&] { return (filePort = FileServerPort()) != 0; }, 10000))
        << "the host's file server is not listening";
    RogueFileServer rogue(std::string(kBytes, 'x'));
    ASSERT_NE(rogue.Port(), 0);
    Redirect redirect(filePort, rogue.Port());
    ASSERT_TRUE(redirect.On()) << "the file server's port cannot be redirected";

    ASSERT_TRUE(host.Command({{"cmd", "send_file"}, {"user_ids", QJsonArray{joined.value("id")}},
                              {"path", QString::fromStdString(offered)}}));
    const QJsonObject outcome =
        host.WaitEvent([](const QJsonObject& e) { return e.value("cmd") == "send_file"; }, 10000);
    const QString task = TaskOf(outcome);
    ASSERT_FALSE(task.isEmpty());
    EXPECT_TRUE(qjtest::WaitUntil([&] { return DialogText("label_where") == QStringLiteral("文件校验失败，未保存"); },
                                  30000))
        << "label_where: " << DialogText("label_where").toStdString();
    EXPECT_GE(rogue.Served(), 1) << "the rogue was never asked";
    const QJsonObject ended = host.WaitEvent(
        [&](const QJsonObject& e) { return e.value("event") == "file_ended" && e.value("task_id") == task; }, 10000);
    EXPECT_EQ(ended.value("end").toString().toStdString(), "unverified");
    EXPECT_TRUE(QDir(QString::fromStdString(save_)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty())
        << "something was left in the save folder";
    Widget dialog;
    if (inspector_.WaitSettled("ReceiveFileProgressDialog", &dialog, 5000))
        Keep(QStringLiteral("receive-unverified"), OnScreen(dialog, true));

    // The real file server again: the same file lands whole.
    redirect.Off();
    ASSERT_TRUE(host.Command({{"cmd", "send_file"}, {"user_ids", QJsonArray{joined.value("id")}},
                              {"path", QString::fromStdString(offered)}}));
    const QString saved = QString::fromStdString(save_ + "/" + name);
    EXPECT_TRUE(qjtest::WaitUntil([&] { return QFile::exists(saved); }, 30000)) << "the good send was not saved";
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] { return qjtest::FileDigest(saved) == qjtest::FileDigest(QString::fromStdString(offered)); }, 10000));
}

INSTANTIATE_TEST_SUITE_P(Scale, ReceiveProgramTest, ::testing::Values("1", "1.5"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[1] ? "OneAndAHalf" : "One");
                         });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A network of the test's own, while this process has one thread: only its loopback.
    // Its X server must not see the socket folder outside either: in a fresh network no
    // display is taken, so the server would pick the first number, remove that display's
    // socket file and leave the test environment's desktop unreachable by path (the
    // only way into it from any other network namespace).
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", "/tmp/.X11-unix", "tmpfs", 0, "mode=1777") == 0)
        g_ownNetwork = std::system("ip link set lo up") == 0;
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

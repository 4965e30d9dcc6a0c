// MeetingHost against real WebSocket clients on loopback, the real file server and the
// scripted relay (answers every offer with "answer:" + the offer under the offer's id)
// and push stream stand-ins.
#include <gtest/gtest.h>

#include <set>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QObject>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BroadcasterMessage.h"
#include "MeetingHost.h"
#include "MeetingProtocol.h"
#include "RawViewer.h"
#include "ShareIdentity.h"
#include "SourceChangeData.h"
#include "ScriptedPushStream.h"
#include "SanitizerRuntime.h"
#include "SessionTestSupport.h"
#include "ViewerSocket.h"
#include "WebSocketServer.h"
#include "corelink.h"

using namespace sessiontest;

namespace {

const char* const kShareName = "课堂 share";

class TestHooks : public MeetingAppHooks {
public:
    void SetUserList(std::list<MeetingUser> users) override {
        std::lock_guard<std::mutex> guard(lock_);
        lists_.push_back(std::vector<MeetingUser>(users.begin(), users.end()));
    }
    void ShowVideoFrame(const I420Frame& frame) override { ++frames; }

    std::vector<MeetingUser> Latest() {
        std::lock_guard<std::mutex> guard(lock_);
        return lists_.empty() ? std::vector<MeetingUser>() : lists_.back();
    }
    size_t ListCount() {
        std::lock_guard<std::mutex> guard(lock_);
        return lists_.size();
    }
    // How many members have stood in any list so far.
    size_t EverListed() {
        std::lock_guard<std::mutex> guard(lock_);
        std::set<uint32_t> ids;
        for (const auto& list : lists_)
            for (const MeetingUser& user : list) ids.insert(user.id);
        return ids.size();
    }

    std::atomic<int> frames{0};

private:
    std::mutex lock_;
    std::vector<std::vector<MeetingUser>> lists_;
};

struct Answered {
    uint userId;
    uint questionId;
    QString answer;
};

int CountEntries(const char* folder) {
    return int(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

QString NameQuery(const std::string& name) { return "name=" + Base64(name); }

// A finished MP4: it starts with its file-type box and carries the index box that is
// written only when the recording is closed properly.
bool IsFinishedMp4(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    return bytes.size() > 1000 && bytes.mid(4, 4) == "ftyp" && bytes.contains("moov");
}

}  // namespace

class MeetingHostTest : public ::testing::Test {
protected:
    enum class Helpers { kAll, kNoRelay, kNoPushStream };

    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "session_host_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        bg::InitBridge(argc, argv);
    }

    void SetUp() override {
        // The helpers' channels have fixed names; a folder of our own keeps hosts of
        // tests running side by side apart.
        ASSERT_TRUE(pipeDir_.isValid());
        setenv("QJ_PIPE_DIR", pipeDir_.path().toUtf8().constData(), 1);
    }

    void TearDown() override { host_.reset(); }

    void MakeHelperFolder(bool withRelay) {
        ASSERT_TRUE(helperDir_->isValid());
#ifdef QJ_FAKE_HELPER
        if (withRelay) {
            ASSERT_EQ(symlink(QJ_FAKE_HELPER, (helperDir_->path() + "/relaycast_win").toUtf8().constData()), 0);
        }
#else
        GTEST_SKIP() << "the scripted relay helper is not part of this build";
#endif
        const std::string fileServer = std::string(QJ_PROGRAM_DIR) + "/filehost_win";
        ASSERT_EQ(access(fileServer.c_str(), X_OK), 0) << "filehost_win was not built";
        ASSERT_EQ(symlink(fileServer.c_str(), (helperDir_->path() + "/filehost_win").toUtf8().constData()), 0);
    }

    void CreateHost(Helpers helpers = Helpers::kAll) {
        MakeHelperFolder(helpers != Helpers::kNoRelay);
        host_ = std::make_unique<MeetingHost>(2, ShareSource{}, kShareName, 2000);
        host_->SetAppHooks(&hooks_);
        host_->SetHelperFolder(helperDir_->path().toStdString());
        if (helpers == Helpers::kNoPushStream) {
            host_->SetPushStreamFactory([](int, bool, RtcStreamCallback*) { return nullptr; });
        } else {
            host_->SetPushStreamFactory([this](int, bool, RtcStreamCallback* callback) {
                return std::unique_ptr<HostPushStream>(new ScriptedPushStream(callback, &pushRecord_));
            });
        }
        QObject::connect(host_.get(), &MeetingHost::HostStarted, &sink_, [this](ushort port) { startedPorts_.push_back(port); }, Qt::QueuedConnection);
        QObject::connect(host_.get(), &MeetingHost::HostClosed, &sink_, [this] { ++closed_; }, Qt::QueuedConnection);
        QObject::connect(host_.get(), &MeetingHost::RecordSuccessed, &sink_, [this] { records_.push_back("started"); }, Qt::QueuedConnection);
        QObject::connect(host_.get(), &MeetingHost::RecordFailed, &sink_, [this](const QString& error) { records_.push_back("failed:" + error); }, Qt::QueuedConnection);
        QObject::connect(host_.get(), &MeetingHost::RecordCompleted, &sink_, [this] { records_.push_back("completed"); }, Qt::QueuedConnection);
        QObject::connect(host_.get(), &MeetingHost::Answer, &sink_, [this](uint user, uint question, const QString& answer) { answers_.push_back({user, question, answer}); }, Qt::QueuedConnection);
        QObject::connect(host_.get(), &MeetingHost::RequestMirror, &sink_, [this](uint user, const QString& name) { mirrorRequests_.push_back({user, 0, name}); }, Qt::QueuedConnection);
        QObject::connect(host_.get(), &MeetingHost::SendFileProgress, &sink_, [this](const QString& task, int progress) { progress_.push_back(task + ":" + QString::number(progress)); }, Qt::QueuedConnection);
        QObject::connect(host_.get(), &MeetingHost::SendFileEnded, &sink_, [this](const QString& task, int end) { ended_.push_back(task + ":" + QString::number(end)); }, Qt::QueuedConnection);
    }

    // Starts the host and waits for its first HostStarted.
    void StartHost() {
        CreateHost();
        host_->start();
        ASSERT_TRUE(PumpUntil([this] { return !startedPorts_.empty() || closed_ > 0; }, 20000));
        ASSERT_EQ(closed_, 0);
        port_ = startedPorts_.front();
    }

    // Admits one viewer and returns its id as the host listed it.
    // settleMs: how long the connection must then stay open to count as admitted.
    std::unique_ptr<ViewerSocket> Admit(const std::string& name, uint32_t* id, const QString& extra = QString(),
                                        int settleMs = 300) {
        auto viewer = std::make_unique<ViewerSocket>(port_, NameQuery(name) + extra);
        EXPECT_TRUE(viewer->WaitAdmitted(5000, settleMs)) << name;
        // The host numbers its members upwards: the newcomer is the first one listed above
        // every member admitted before. (A list published meanwhile for another member's
        // leave may come first.)
        uint32_t newest = 0;
        EXPECT_TRUE(PumpUntil([&] {
            newest = 0;
            for (const MeetingUser& user : hooks_.Latest()) newest = std::max(newest, user.id);
            return newest > lastAdmittedId_;
        }, 3000)) << name << " is not listed";
        *id = newest > lastAdmittedId_ ? newest : 0;
        lastAdmittedId_ = std::max(lastAdmittedId_, newest);
        return viewer;
    }

    // Members A, B and C admitted in that order to the host, started here.
    struct Three {
        std::unique_ptr<ViewerSocket> a, b, c;
        uint32_t idA = 0, idB = 0, idC = 0;
    };
    Three HostWithThree() {
        StartHost();
        Three three;
        three.a = Admit("A", &three.idA);
        three.b = Admit("B", &three.idB);
        three.c = Admit("C", &three.idC);
        return three;
    }

    // What a viewer does once admitted: asks for its play address and offers; the
    // scripted relay answers and reports its connection up at once.
    void StartPlaying(ViewerSocket& viewer) {
        viewer.SendMessage(MeetingProtocol::kPlayAddress, QJsonObject());
        viewer.SendMessage(MeetingProtocol::kSdp, QJsonObject{{"type", "offer"}, {"sdp", "v=0 plays"}});
        ViewerEnvelope answer;
        EXPECT_TRUE(viewer.TakeMessage(MeetingProtocol::kSdp, &answer));
    }

    // Returns once the host's thread has run every command given before: it runs them
    // in order, and one more (a file offered to this viewer, withdrawn at once) has run
    // once the viewer got its note; what the earlier ones reported is handled too.
    void AfterCommands(ViewerSocket& viewer, uint32_t id) {
        const QString marker = QStringLiteral("after-commands");
        QFile file(workDir_.filePath(marker));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        host_->SendFile(id, marker, file.fileName());
        ViewerEnvelope note;
        ASSERT_TRUE(viewer.TakeMessage(MeetingProtocol::kFile, &note, 10000));
        ASSERT_EQ(note.data.toObject().value("id").toString(), marker);
        host_->CancelFile(marker);
        QCoreApplication::processEvents();
    }

    // The same without a viewer, while no pictures come: a recording asked for then fails
    // at once, and its report follows whatever the commands before it reported.
    void AfterCommandsWithoutPictures() {
        const size_t before = records_.size();
        host_->StartRecord(workDir_.filePath("after-commands.mp4"));
        ASSERT_TRUE(PumpUntil([&] { return records_.size() > before; }, 10000));
        ASSERT_EQ(records_.back(), "failed:" + QString::fromUtf8(MeetingHost::kNoFrameError));
        records_.pop_back();
    }

    // True once ten more pictures reached the host (and so its recording, when one runs).
    bool PicturesFlow() {
        const int seen = hooks_.frames;
        return PumpUntil([&] { return hooks_.frames >= seen + 10; }, 10000);
    }

    std::unique_ptr<QTemporaryDir> helperDir_ = std::make_unique<QTemporaryDir>();
    QTemporaryDir workDir_;
    QTemporaryDir pipeDir_;
    QObject sink_;
    TestHooks hooks_;
    // The highest number Admit saw the host give a member.
    uint32_t lastAdmittedId_ = 0;
    PushStreamRecord pushRecord_;
    std::unique_ptr<MeetingHost> host_;
    int port_ = 0;
    std::vector<ushort> startedPorts_;
    int closed_ = 0;
    std::vector<QString> records_;
    std::vector<Answered> answers_;
    std::vector<Answered> mirrorRequests_;
    std::vector<QString> progress_;
    std::vector<QString> ended_;
};

TEST_F(MeetingHostTest, StartsWithThePortAndRelaysThePushOfferUnderIdZero) {
    StartHost();
    EXPECT_GE(port_, MeetingProtocol::kFirstPort);
    EXPECT_LE(port_, MeetingProtocol::kLastPort);
    EXPECT_EQ(port_, host_->Port());
    // The relay answered id 0, and only the push stream got that answer.
    EXPECT_EQ(pushRecord_.Answers(), std::vector<std::string>{std::string("answer:") + ScriptedPushStream::kOffer});
    ASSERT_EQ(pushRecord_.VideoSources().size(), 1u);
    EXPECT_EQ(pushRecord_.VideoSources()[0].id, -1);
}

TEST_F(MeetingHostTest, TakenPortsAreSkipped) {
    // Hold the first two ports of the range that are free now; the host must pass them by.
    std::vector<std::unique_ptr<QTcpServer>> holders;
    for (int port = MeetingProtocol::kFirstPort; port <= MeetingProtocol::kLastPort && holders.size() < 2; ++port) {
        auto holder = std::make_unique<QTcpServer>();
        if (holder->listen(QHostAddress::LocalHost, quint16(port))) holders.push_back(std::move(holder));
    }
    ASSERT_EQ(holders.size(), 2u);
    StartHost();
    // Ports below the held ones may come free meanwhile (other tests host too), so only
    // the held ones are ruled out.
    EXPECT_NE(port_, int(holders[0]->serverPort()));
    EXPECT_NE(port_, int(holders[1]->serverPort()));
    EXPECT_EQ(port_, host_->Port());
    // Every connected report repeats the same port.
    EXPECT_TRUE(std::all_of(startedPorts_.begin(), startedPorts_.end(), [&](ushort p) { return p == port_; }));
}

TEST_F(MeetingHostTest, RefusalsCarryTheirCloseCodes) {
    StartHost();
    struct Refusal {
        const char* label;
        QString query;
        int code;
    };
    const Refusal noName[] = {
        {"no query", "", MeetingProtocol::kCloseNameMissing},
        {"empty name", "name=", MeetingProtocol::kCloseNameMissing},
        {"other argument only", "namex=" + Base64("Tom"), MeetingProtocol::kCloseNameMissing},
        {"name of 1100 bytes", "name=" + QString(1100, 'A'), MeetingProtocol::kCloseNameMissing},
        {"name that is not Base64", "name=%21%21%21", MeetingProtocol::kCloseNameMissing},
        {"name of control characters only", NameQuery("\x01\x02\n"), MeetingProtocol::kCloseNameMissing},
    };
    for (const Refusal& refusal : noName) {
        ViewerSocket viewer(port_, refusal.query);
        EXPECT_EQ(viewer.WaitClosed(), refusal.code) << refusal.label;
    }

    host_->Lock();
    for (const QString& query : {NameQuery("Tom"), QString()}) {
        ViewerSocket viewer(port_, query);
        EXPECT_EQ(viewer.WaitClosed(), MeetingProtocol::kCloseLocked) << "locked, query " << query.toStdString();
    }
    host_->Unlock();

    // Both play: one address's members that do not play yet may hold only half the
    // places of a share this small.
    host_->SetMaxViewers(2);
    uint32_t first = 0, second = 0;
    auto a = Admit("A", &first);
    StartPlaying(*a);
    auto b = Admit("B", &second);
    StartPlaying(*b);
    {
        ViewerSocket third(port_, NameQuery("C"));
        EXPECT_EQ(third.WaitClosed(), MeetingProtocol::kCloseFull);
        ViewerSocket nameless(port_, QString());
        EXPECT_EQ(nameless.WaitClosed(), MeetingProtocol::kCloseNameMissing) << "a missing name is told before fullness";
    }
    // A refused connection is never listed.
    EXPECT_EQ(hooks_.Latest().size(), 2u);

    a->Close();
    ASSERT_TRUE(PumpUntil([&] { return hooks_.Latest().size() == 1; }, 3000));
    uint32_t next = 0;
    auto c = Admit("C", &next);
    EXPECT_GT(second, first);
    EXPECT_GT(next, second) << "ids are never handed out twice";
}

TEST_F(MeetingHostTest, ListsCarryIdsNamesAndMobileFlags) {
    StartHost();
    host_->SetMaxViewers(10);
    struct Joiner {
        std::string name;
        QString extra;
        bool mobile;
    };
    const Joiner joiners[] = {
        {"phone", "&mobile=true", true},
        {"shouting", "&mobile=TRUE", false},
        {"desk", "", false},
        {"张三", "&mobile=false", false},
    };
    std::vector<std::unique_ptr<ViewerSocket>> viewers;
    std::vector<uint32_t> ids;
    for (const Joiner& joiner : joiners) {
        uint32_t id = 0;
        viewers.push_back(Admit(joiner.name, &id, joiner.extra));
        ids.push_back(id);
    }
    const std::vector<MeetingUser> listed = hooks_.Latest();
    ASSERT_EQ(listed.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const auto it = std::find_if(listed.begin(), listed.end(), [&](const MeetingUser& u) { return u.id == ids[i]; });
        ASSERT_NE(it, listed.end()) << joiners[i].name;
        EXPECT_EQ(it->name, joiners[i].name);
        EXPECT_EQ(it->mobile, joiners[i].mobile) << joiners[i].name;
    }

    // Every admission and every leave pushes a fresh list.
    const size_t pushes = hooks_.ListCount();
    viewers[1]->Close();
    ASSERT_TRUE(PumpUntil([&] { return hooks_.ListCount() > pushes; }, 3000));
    EXPECT_EQ(hooks_.Latest().size(), 3u);

    // The type-2 list leaves the asker out, in join order, names and phone flags.
    viewers[0]->SendMessage(MeetingProtocol::kUserList, QJsonObject());
    ViewerEnvelope list;
    ASSERT_TRUE(viewers[0]->TakeMessage(MeetingProtocol::kUserList, &list));
    const QJsonArray names = list.data.toObject().value("list").toArray();
    const QJsonArray mobile = list.data.toObject().value("mobile").toArray();
    ASSERT_EQ(names.size(), 2);
    ASSERT_EQ(mobile.size(), 2);
    EXPECT_EQ((QStringList{names[0].toString(), names[1].toString()}), (QStringList{"desk", "张三"}));
    EXPECT_FALSE(mobile[0].toBool());
    EXPECT_FALSE(mobile[1].toBool());
}

// Members are listed as they joined, also once others left and newer members took the
// memory the leavers' connections had: the host's member list, its select-all and the
// census file follow this order, and so does the list a member asks for.
TEST_F(MeetingHostTest, ListsFollowTheJoinOrder) {
    StartHost();
    host_->SetMaxViewers(20);
    std::vector<std::unique_ptr<ViewerSocket>> viewers;
    std::vector<std::string> names;
    const auto admit = [&](const std::string& name) {
        uint32_t id = 0;
        viewers.push_back(Admit(name, &id));
        names.push_back(name);
    };
    for (int i = 1; i <= 8; ++i) admit("m" + std::to_string(i));
    for (int leaver : {6, 3, 1}) viewers[size_t(leaver)]->Close();
    ASSERT_TRUE(PumpUntil([&] { return hooks_.Latest().size() == 5; }, 5000));
    for (int i = 9; i <= 12; ++i) admit("m" + std::to_string(i));
    const std::vector<std::string> stayed = {"m1", "m3", "m5", "m6", "m8", "m9", "m10", "m11", "m12"};

    std::vector<std::string> listed;
    uint32_t previousId = 0;
    for (const MeetingUser& user : hooks_.Latest()) {
        listed.push_back(user.name);
        EXPECT_GT(user.id, previousId) << user.name;
        previousId = user.id;
    }
    EXPECT_EQ(listed, stayed);

    viewers[0]->SendMessage(MeetingProtocol::kUserList, QJsonObject());
    ViewerEnvelope list;
    ASSERT_TRUE(viewers[0]->TakeMessage(MeetingProtocol::kUserList, &list));
    std::vector<std::string> asked;
    for (const QJsonValue& name : list.data.toObject().value("list").toArray()) asked.push_back(name.toString().toStdString());
    EXPECT_EQ(asked, std::vector<std::string>(stayed.begin() + 1, stayed.end()));
}

// The relay's word that a member's media went quiet marks it in its place, for the host's
// user and in the list members ask for, until the relay hears it again. One that leaves
// while cut off stays listed, marked and with no id, in its place, which its program
// takes back when it joins again; strangers under its name join at the end.
TEST_F(MeetingHostTest, AMemberCutOffIsMarkedInItsPlaceAndTakesItBackWhenItJoinsAgain) {
    StartHost();
    host_->SetMaxViewers(10);
    const QString kBobsProgram = "b0b0b0b0b0b0b0b0";
    uint32_t annId = 0, bobId = 0, cidId = 0;
    auto ann = Admit("Ann", &annId, "&client=a0a0a0a0a0a0a0a0");
    auto bob = Admit("Bob", &bobId, "&client=" + kBobsProgram);
    auto cid = Admit("Cid", &cidId, "&client=c0c0c0c0c0c0c0c0");
    StartPlaying(*ann);
    StartPlaying(*cid);
    // "Bob!": marked cut off; "Bob~": left, kept in its place (no id).
    const auto shown = [this] {
        std::string text;
        for (const MeetingUser& user : hooks_.Latest())
            text += (text.empty() ? "" : " ") + user.name + (user.id == 0 ? "~" : "") + (user.cutOff ? "!" : "");
        return text;
    };
    const auto asked = [](ViewerSocket& viewer) {
        viewer.SendMessage(MeetingProtocol::kUserList, QJsonObject());
        ViewerEnvelope list;
        if (!viewer.TakeMessage(MeetingProtocol::kUserList, &list)) return std::string("no list");
        const QJsonArray names = list.data.toObject().value("list").toArray();
        const QJsonArray cut = list.data.toObject().value("cut_off").toArray();
        std::string text;
        for (int i = 0; i < names.size(); ++i)
            text += (text.empty() ? "" : " ") + names[i].toString().toStdString() + (cut.at(i).toBool() ? "!" : "");
        return text;
    };

    // Its link is cut for a second once it plays.
    bob->SendMessage(MeetingProtocol::kPlayAddress, QJsonObject());
    bob->SendMessage(MeetingProtocol::kSdp, QJsonObject{{"type", "offer"}, {"sdp", "quiet for a second"}});
    ASSERT_TRUE(PumpUntil([&] { return shown() == "Ann Bob! Cid"; }, 5000)) << shown();
    QElapsedTimer marked;
    marked.start();
    ASSERT_TRUE(PumpUntil([&] { return shown() == "Ann Bob Cid"; }, 5000)) << shown();
    EXPECT_GE(marked.elapsed(), 700) << "unmarked before the relay heard it again";
    EXPECT_EQ(asked(*ann), "Bob Cid");

    // Cut off for good: marked, and listed so to the others.
    bob->SendMessage(MeetingProtocol::kSdp, QJsonObject{{"type", "offer"}, {"sdp", "goes quiet"}});
    ASSERT_TRUE(PumpUntil([&] { return shown() == "Ann Bob! Cid"; }, 5000)) << shown();
    EXPECT_EQ(asked(*ann), "Bob! Cid");
    EXPECT_EQ(asked(*cid), "Ann Bob!");
    bob->Abort();
    ASSERT_TRUE(PumpUntil([&] { return shown() == "Ann Bob~! Cid"; }, 5000)) << shown();
    EXPECT_EQ(asked(*ann), "Bob! Cid");

    // Strangers under its name, without an id and with another one, from its address.
    uint32_t strangerId = 0;
    auto stranger = Admit("Bob", &strangerId);
    auto other = Admit("Bob", &strangerId, "&client=ffffffffffffffff");
    ASSERT_TRUE(PumpUntil([&] { return shown() == "Ann Bob~! Cid Bob Bob"; }, 5000)) << shown();

    // Its program comes back: in its place, unmarked, under its new connection's id.
    uint32_t backId = 0;
    auto back = Admit("Bob", &backId, "&client=" + kBobsProgram);
    ASSERT_TRUE(PumpUntil([&] { return shown() == "Ann Bob Cid Bob Bob"; }, 5000)) << shown();
    EXPECT_EQ(hooks_.Latest()[1].id, backId);
    EXPECT_GT(backId, bobId);
}

TEST_F(MeetingHostTest, AViewerAloneGetsANullList) {
    StartHost();
    uint32_t id = 0;
    auto viewer = Admit("alone", &id);
    viewer->SendMessage(MeetingProtocol::kUserList, QJsonObject());
    ViewerEnvelope list;
    ASSERT_TRUE(viewer->TakeMessage(MeetingProtocol::kUserList, &list));
    EXPECT_EQ(list.dataText, "null\n");
}

TEST_F(MeetingHostTest, HostileNamesAreCleanedBeforeTheyAreListed) {
    StartHost();
    host_->SetMaxViewers(10);
    struct NameCase {
        std::string raw;
        std::string listed;
    };
    const NameCase cases[] = {
        {"Tom\r\n\x1b[2J", "Tom [2J"},
        {"\xFF" "Bob", "\xEF\xBF\xBD" "Bob"},
        {"right\xE2\x80\xAEleft", "rightleft"},
        {std::string(700, 'x'), std::string(64, 'x')},
    };
    std::vector<std::unique_ptr<ViewerSocket>> viewers;
    for (const NameCase& name : cases) {
        uint32_t id = 0;
        viewers.push_back(Admit(name.raw, &id));
        const auto listed = hooks_.Latest();
        const auto it = std::find_if(listed.begin(), listed.end(), [&](const MeetingUser& u) { return u.id == id; });
        ASSERT_NE(it, listed.end());
        EXPECT_EQ(it->name, name.listed);
    }
}

TEST_F(MeetingHostTest, KickClosesWith4000AndUnlistsTheViewer) {
    StartHost();
    uint32_t stay = 0, go = 0;
    auto stayer = Admit("stay", &stay);
    auto leaver = Admit("go", &go);
    host_->KickViewer(go);
    EXPECT_EQ(leaver->WaitClosed(), MeetingProtocol::kCloseRemoved);
    ASSERT_TRUE(PumpUntil([&] { return hooks_.Latest().size() == 1; }, 3000));
    EXPECT_EQ(hooks_.Latest()[0].id, stay);
    // Kicking someone who is gone changes nothing: the next command, run after it, finds
    // the other viewer still there.
    host_->KickViewer(go);
    ASSERT_NO_FATAL_FAILURE(AfterCommands(*stayer, stay));
    EXPECT_TRUE(stayer->IsOpen());
}

TEST_F(MeetingHostTest, TheRelayIsToldAtOnceOfEveryMemberWhoLeavesOrIsRemoved) {
    const std::string record = workDir_.path().toStdString() + "/relay-messages";
    setenv("QJ_FAKE_HELPER_RECORD", record.c_str(), 1);
    StartHost();
    unsetenv("QJ_FAKE_HELPER_RECORD");
    uint32_t stay = 0, removed = 0, gone = 0;
    auto stayer = Admit("stay", &stay);
    auto removedViewer = Admit("removed", &removed);
    auto goneViewer = Admit("gone", &gone);
    const auto leaves = [&] {
        std::ifstream in(record);
        std::vector<uint32_t> ids;
        for (std::string line; std::getline(in, line);) {
            BroadcasterMessage message;
            if (BroadcasterMessage::Parse(line.data(), line.size(), &message, nullptr) && message.type == "leave")
                ids.push_back(message.id);
        }
        return ids;
    };
    host_->KickViewer(removed);
    EXPECT_TRUE(PumpUntil([&] { return leaves().size() >= 1; }, 3000));
    EXPECT_EQ(leaves().front(), removed);
    goneViewer->Close();
    ASSERT_TRUE(PumpUntil([&] { return hooks_.Latest().size() == 1; }, 5000));
    EXPECT_TRUE(PumpUntil([&] {
        const auto ids = leaves();
        return std::find(ids.begin(), ids.end(), gone) != ids.end();
    }, 3000));
    const auto ids = leaves();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), stay), 0) << "a member who stays was said to have left";
}

TEST_F(MeetingHostTest, QuestionsReachTheChosenViewersAndAnswersComeBack) {
    auto [a, b, c, idA, idB, idC] = HostWithThree();
    c->Close();
    host_->AskQuestion(2, {idA, idC, idB}, 77, QStringLiteral("1+1=? \"二\""));

    for (ViewerSocket* viewer : {a.get(), b.get()}) {
        ViewerEnvelope question;
        ASSERT_TRUE(viewer->TakeMessage(MeetingProtocol::kChoiceQuestion, &question));
        EXPECT_EQ(question.dataText,
                  "{\"answer\":\"\",\"id\":\"77\",\"title\":\"1+1=? \\\"\\u4e8c\\\"\",\"type\":2}\n");
    }

    struct Reply {
        ViewerSocket* from;
        uint32_t id;
        QString idText;
        QString answer;
        uint expectedQuestion;
    };
    const Reply replies[] = {
        {a.get(), idA, "77", "选B", 77},
        {b.get(), idB, "12abc", "A", 12},
        {b.get(), idB, "abc", "C", 0},
        {a.get(), idA, "  -1", "D", 0xFFFFFFFFu},
    };
    for (const Reply& reply : replies) {
        reply.from->SendMessage(MeetingProtocol::kChoiceQuestion, QJsonObject{{"id", reply.idText}, {"answer", reply.answer}, {"type", 2}});
    }
    ASSERT_TRUE(PumpUntil([&] { return answers_.size() == 4; }, 5000));
    // Two connections' messages may be served in either order; each answer text is unique.
    for (const Reply& reply : replies) {
        const auto it = std::find_if(answers_.begin(), answers_.end(), [&](const Answered& a) { return a.answer == reply.answer; });
        ASSERT_NE(it, answers_.end()) << reply.answer.toStdString();
        EXPECT_EQ(it->userId, reply.id) << reply.answer.toStdString();
        EXPECT_EQ(it->questionId, reply.expectedQuestion) << reply.idText.toStdString();
    }
}

TEST_F(MeetingHostTest, AnEndedQuestionIsToldToTheMembersAskedAlone) {
    auto [a, b, c, idA, idB, idC] = HostWithThree();
    host_->AskQuestion(1, {idA, idB}, 5);
    host_->EndQuestion({idA, idB}, 5);
    for (ViewerSocket* viewer : {a.get(), b.get()}) {
        ViewerEnvelope question, end;
        ASSERT_TRUE(viewer->TakeMessage(MeetingProtocol::kChoiceQuestion, &question));
        ASSERT_TRUE(viewer->TakeMessage(MeetingProtocol::kQuestionEnd, &end));
        EXPECT_EQ(end.dataText, "{\"id\":\"5\"}\n");
    }
    // The host has sent what it had for a and b, and so queued anything for c; c's own
    // round trip brings whatever that was.
    ASSERT_TRUE(c->RoundTrip());
    EXPECT_EQ(c->CountOf(MeetingProtocol::kQuestionEnd), 0);
    EXPECT_EQ(c->CountOf(MeetingProtocol::kChoiceQuestion), 0);
}

TEST_F(MeetingHostTest, PlayAddressCarriesTheShareName) {
    StartHost();
    uint32_t id = 0;
    auto viewer = Admit("v", &id);
    viewer->SendMessage(MeetingProtocol::kPlayAddress, QJsonObject());
    ViewerEnvelope address;
    ASSERT_TRUE(viewer->TakeMessage(MeetingProtocol::kPlayAddress, &address));
    const QJsonObject data = address.data.toObject();
    EXPECT_EQ(data.value("title").toString(), QString::fromUtf8(kShareName));
    EXPECT_EQ(data.value("path").toString(), "tavro.cn");
    EXPECT_TRUE(data.value("is_webrtc").toBool());
    EXPECT_EQ(data.value("port").toInt(), 0);
}

// Every member learns the share's key with its play address; a member that joins again
// sends a challenge and gets the key's signature of it. What is no challenge gets none.
TEST_F(MeetingHostTest, PlayAddressNamesTheSharesKeyAndSignsAChallenge) {
    StartHost();
    uint32_t id = 0;
    auto first = Admit("a", &id);
    auto again = Admit("b", &id);
    const auto answer = [](ViewerSocket& viewer, const QJsonObject& request, std::string* key, std::string* proof) {
        viewer.SendMessage(MeetingProtocol::kPlayAddress, request);
        ViewerEnvelope address;
        if (!viewer.TakeMessage(MeetingProtocol::kPlayAddress, &address)) return false;
        const QJsonObject data = address.data.toObject();
        *key = QByteArray::fromBase64(data.value("key").toString().toLatin1()).toStdString();
        *proof = data.contains("proof") ? QByteArray::fromBase64(data.value("proof").toString().toLatin1()).toStdString()
                                        : std::string("none");
        return true;
    };
    std::string key, proof;
    ASSERT_TRUE(answer(*first, QJsonObject(), &key, &proof));
    ASSERT_EQ(key.size(), ShareIdentity::kKeyBytes);
    EXPECT_EQ(proof, "none");

    const std::string challenge = ShareIdentity::NewChallenge();
    const QString challengeText = QString::fromLatin1(QByteArray::fromStdString(challenge).toBase64());
    std::string sameKey;
    ASSERT_TRUE(answer(*again, QJsonObject{{"challenge", challengeText}}, &sameKey, &proof));
    EXPECT_EQ(sameKey, key);
    EXPECT_TRUE(ShareIdentity::Verify(key, challenge, proof));

    for (const QString& bad : {QString(), QStringLiteral("not Base64!"),
                               QString::fromLatin1(QByteArray(31, 'c').toBase64())}) {
        ASSERT_TRUE(answer(*again, QJsonObject{{"challenge", bad}}, &sameKey, &proof));
        EXPECT_EQ(sameKey, key);
        EXPECT_EQ(proof, "none") << bad.toStdString();
    }
}

TEST_F(MeetingHostTest, OffersReachTheRelayUnderEachViewersIdAndAnswersGoBack) {
    StartHost();
    uint32_t idA = 0, idB = 0;
    auto a = Admit("A", &idA);
    auto b = Admit("B", &idB);
    // The viewer's own "type" is not trusted: the host always relays an offer.
    a->SendMessage(MeetingProtocol::kSdp, QJsonObject{{"type", "answer"}, {"sdp", "offer-of-A"}});
    b->SendMessage(MeetingProtocol::kSdp, QJsonObject{{"type", "offer"}, {"sdp", "offer-of-B"}});
    for (auto [viewer, sdp] : {std::make_pair(a.get(), "answer:offer-of-A"), std::make_pair(b.get(), "answer:offer-of-B")}) {
        ViewerEnvelope answer;
        ASSERT_TRUE(viewer->TakeMessage(MeetingProtocol::kSdp, &answer));
        EXPECT_EQ(answer.data.toObject().value("type").toString(), "answer");
        EXPECT_EQ(answer.data.toObject().value("sdp").toString(), sdp);
        EXPECT_EQ(viewer->CountOf(MeetingProtocol::kSdp), 0);
    }
    // None of the viewers' answers went to the push stream.
    EXPECT_EQ(pushRecord_.Answers().size(), 1u);
}

TEST_F(MeetingHostTest, MirrorRequestsAreAnsweredOneAtATime) {
    StartHost();
    uint32_t idA = 0, idB = 0;
    auto a = Admit("phone A", &idA, "&mobile=true");
    auto b = Admit("phone B", &idB, "&mobile=true");
    a->SendMessage(MeetingProtocol::kMirror, QJsonObject());
    ASSERT_TRUE(PumpUntil([&] { return mirrorRequests_.size() == 1; }, 3000));
    EXPECT_EQ(mirrorRequests_[0].userId, idA);
    EXPECT_EQ(mirrorRequests_[0].answer, "phone A");

    b->SendMessage(MeetingProtocol::kMirror, QJsonObject());
    ViewerEnvelope busy;
    ASSERT_TRUE(b->TakeMessage(MeetingProtocol::kMirror, &busy));
    EXPECT_EQ(busy.dataText, "{\"port\":0,\"result\":3}\n");

    host_->AcceptMirror(5555);
    ViewerEnvelope accepted;
    ASSERT_TRUE(a->TakeMessage(MeetingProtocol::kMirror, &accepted));
    EXPECT_EQ(accepted.dataText, "{\"port\":5555,\"result\":1}\n");

    // A reply after the requester left sends nothing but frees the way for the next one.
    b->SendMessage(MeetingProtocol::kMirror, QJsonObject());
    ASSERT_TRUE(PumpUntil([&] { return mirrorRequests_.size() == 2; }, 3000));
    b->Close();
    host_->RefuseMirror();
    ASSERT_NO_FATAL_FAILURE(AfterCommands(*a, idA));
    a->SendMessage(MeetingProtocol::kMirror, QJsonObject());
    ASSERT_TRUE(PumpUntil([&] { return mirrorRequests_.size() == 3; }, 3000));
    host_->RefuseMirror();
    ViewerEnvelope refused;
    ASSERT_TRUE(a->TakeMessage(MeetingProtocol::kMirror, &refused));
    EXPECT_EQ(refused.dataText, "{\"port\":0,\"result\":2}\n");
}

TEST_F(MeetingHostTest, BadMessagesAreDroppedAndTheConnectionStays) {
    StartHost();
    uint32_t id = 0;
    auto viewer = Admit("v", &id);
    const QString bad[] = {
        "not json at all",
        "{\"type\":{}}",
        "{\"type\":\"1\"}",
        "[1,2,3]",
        "\"text\"",
        "{\"type\":4,\"data\":\"{broken\"}",
        "{\"type\":4,\"data\":{\"id\":\"1\"}}",
        "{\"type\":4,\"data\":\"{\\\"id\\\":{},\\\"answer\\\":\\\"x\\\"}\"}",
        "{\"type\":6,\"data\":\"[1\"}",
        "{\"type\":6,\"data\":\"{\\\"sdp\\\":[1]}\"}",
        "{\"type\":3,\"data\":\"{}\"}",
        "{\"type\":99}",
    };
    for (const QString& text : bad) viewer->SendRaw(text);
    viewer->SendMessage(MeetingProtocol::kPlayAddress, QJsonObject());
    ViewerEnvelope address;
    ASSERT_TRUE(viewer->TakeMessage(MeetingProtocol::kPlayAddress, &address));
    EXPECT_TRUE(viewer->IsOpen());
    EXPECT_TRUE(answers_.empty());
    EXPECT_EQ(viewer->CountOf(MeetingProtocol::kSdp), 0);
}

TEST_F(MeetingHostTest, AFileOfferNamesTheFileAndItsDownloadReportsProgress) {
    StartHost();
    uint32_t id = 0;
    auto viewer = Admit("v", &id);
    const QString path = workDir_.filePath("report.v2.final.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    host_->SendFile(id, "task-1", path);
    ViewerEnvelope note;
    ASSERT_TRUE(viewer->TakeMessage(MeetingProtocol::kFile, &note, 10000));
    const QJsonObject data = note.data.toObject();
    EXPECT_EQ(data.value("id").toString(), "task-1");
    EXPECT_EQ(data.value("name").toString(), "report.v2.final.txt");
    EXPECT_GT(data.value("port").toInt(), 0);

    // The note is good for a real download, and the host hears the progress up to 100.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(
        QUrl(QStringLiteral("http://127.0.0.1:%1/download/task-1").arg(data.value("port").toInt())))));
    ASSERT_TRUE(PumpUntil([&] { return reply->isFinished(); }, 10000));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(reply->readAll(), QByteArray("hello"));
    EXPECT_TRUE(PumpUntil([&] { return !progress_.empty() && progress_.back() == "task-1:100"; }, 5000));

    // A file for a viewer who is not there is never announced to anybody: the next
    // offer to this viewer is the next note it gets.
    host_->SendFile(id + 1000, "task-2", path);
    host_->SendFile(id, "task-3", path);
    ASSERT_TRUE(viewer->TakeMessage(MeetingProtocol::kFile, &note, 10000));
    EXPECT_EQ(note.data.toObject().value("id").toString(), "task-3");
    EXPECT_EQ(viewer->CountOf(MeetingProtocol::kFile), 0);
}

TEST_F(MeetingHostTest, RecordStartBeforeAnyPictureFailsAndLaterCommandsStillRun) {
    StartHost();
    uint32_t id = 0;
    auto viewer = Admit("v", &id);
    host_->StartRecord(workDir_.filePath("early.mp4"));
    host_->KickViewer(id);
    EXPECT_EQ(viewer->WaitClosed(), MeetingProtocol::kCloseRemoved);
    ASSERT_TRUE(PumpUntil([&] { return !records_.empty(); }, 3000));
    EXPECT_EQ(records_, std::vector<QString>{"failed:" + QString::fromUtf8(MeetingHost::kNoFrameError)});
    EXPECT_FALSE(QFile::exists(workDir_.filePath("early.mp4")));

    // A stop without a recording says nothing: what the next start (again before any
    // picture) reports comes right after the first failure.
    host_->StopRecord();
    host_->StartRecord(workDir_.filePath("early.mp4"));
    ASSERT_TRUE(PumpUntil([&] { return records_.size() >= 2; }, 3000));
    EXPECT_EQ(records_, std::vector<QString>(2, "failed:" + QString::fromUtf8(MeetingHost::kNoFrameError)));
}

TEST_F(MeetingHostTest, ASecondStartFinishesTheOpenRecordingWhilePicturesFlow) {
    StartHost();
    pushRecord_.produceFrames = true;
    ASSERT_TRUE(PumpUntil([&] { return hooks_.frames > 3; }, 5000));
    const QString first = workDir_.filePath("first.mp4");
    const QString second = workDir_.filePath("second.mp4");
    host_->StartRecord(first);
    ASSERT_TRUE(PumpUntil([&] { return records_.size() == 1; }, 5000));
    ASSERT_TRUE(PicturesFlow());
    host_->StartRecord(second);
    ASSERT_TRUE(PumpUntil([&] { return records_.size() == 3; }, 5000));
    EXPECT_EQ(records_, (std::vector<QString>{"started", "completed", "started"}));
    ASSERT_TRUE(PicturesFlow());
    host_->StopRecord();
    ASSERT_TRUE(PumpUntil([&] { return records_.size() == 4; }, 5000));
    EXPECT_EQ(records_.back(), "completed");
    EXPECT_TRUE(IsFinishedMp4(first));
    EXPECT_TRUE(IsFinishedMp4(second));
}

TEST_F(MeetingHostTest, EndingTheSessionWhileRecordingCompletesTheFileOnce) {
    StartHost();
    pushRecord_.produceFrames = true;
    ASSERT_TRUE(PumpUntil([&] { return hooks_.frames > 3; }, 5000));
    const QString path = workDir_.filePath("to-the-end.mp4");
    host_->StartRecord(path);
    ASSERT_TRUE(PumpUntil([&] { return records_.size() == 1; }, 5000));
    ASSERT_TRUE(PicturesFlow());
    // The host's thread has ended once it is destroyed: all it reported is waiting.
    host_.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(records_, (std::vector<QString>{"started", "completed"}));
    EXPECT_EQ(closed_, 0) << "a session ended by its owner closes silently";
    EXPECT_TRUE(IsFinishedMp4(path));
}

TEST_F(MeetingHostTest, LosingAHelperEndsTheSessionVisibly) {
    for (const char* helper : {"relay", "file server"}) {
        SCOPED_TRACE(helper);
        helperDir_ = std::make_unique<QTemporaryDir>();
        startedPorts_.clear();
        closed_ = 0;
        StartHost();
        uint32_t id = 0;
        auto viewer = Admit("v", &id);
        const int pid = std::string(helper) == "relay" ? host_->RelayPid() : host_->FileServerPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        ASSERT_TRUE(PumpUntil([&] { return closed_ == 1; }, 10000));
        // The viewers learn it too: the server went with the session.
        EXPECT_GE(viewer->WaitClosed(), 0);
        host_.reset();
    }
}

// A helper that ends before it connects its channel never closes it; its end alone must
// end the session, also with nobody connected to wake the host.
TEST_F(MeetingHostTest, AHelperThatEndsBeforeItConnectsEndsTheSession) {
    CreateHost();
    // The file server's place taken by a program that ends at once.
    const QString quitter = helperDir_->path() + "/filehost_win";
    ASSERT_TRUE(QFile::remove(quitter));
    QFile script(quitter);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 0\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    host_->start();
    ASSERT_TRUE(PumpUntil([&] { return closed_ == 1; }, 10000 * qjtest::kSanitizerTimeScale));
    EXPECT_EQ(host_->EndedBy(), MeetingHost::EndReason::kFileServerLost);
}

TEST_F(MeetingHostTest, AStartStepThatFailsEndsWithHostClosed) {
    for (Helpers helpers : {Helpers::kNoRelay, Helpers::kNoPushStream}) {
        helperDir_ = std::make_unique<QTemporaryDir>();
        startedPorts_.clear();
        closed_ = 0;
        CreateHost(helpers);
        host_->start();
        EXPECT_TRUE(PumpUntil([&] { return closed_ == 1; }, 10000));
        // Ended with its thread: all it reported is waiting.
        host_.reset();
        QCoreApplication::processEvents();
        EXPECT_TRUE(startedPorts_.empty());
    }
}

TEST_F(MeetingHostTest, DestroyingAHostDuringItsStartEndsWithHostClosed) {
    // Never started: nothing runs, nothing is emitted, nothing hangs.
    CreateHost();
    host_.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(closed_, 0);

    // Started and destroyed at once: the start steps (helper launches take far longer
    // than this) are cut short and the owner hears HostClosed.
    helperDir_ = std::make_unique<QTemporaryDir>();
    CreateHost();
    host_->start();
    host_.reset();
    EXPECT_TRUE(PumpUntil([&] { return closed_ == 1; }, 3000));
    EXPECT_TRUE(startedPorts_.empty());
}

TEST_F(MeetingHostTest, JoinLeaveCyclesLeaveNothingBehind) {
    StartHost();
    const auto cycle = [&](int count) {
        for (int i = 0; i < count; ++i) {
            uint32_t id = 0;
            // The play-address reply below proves the admission; no settling wait.
            auto viewer = Admit("cycler", &id, QString(), 0);
            viewer->SendMessage(MeetingProtocol::kPlayAddress, QJsonObject());
            ViewerEnvelope address;
            EXPECT_TRUE(viewer->TakeMessage(MeetingProtocol::kPlayAddress, &address));
            viewer->Close();
            ASSERT_TRUE(PumpUntil([&] { return hooks_.Latest().empty(); }, 3000));
        }
    };
    cycle(20);
    const int fdsBefore = CountEntries("/proc/self/fd");
    const int threadsBefore = CountEntries("/proc/self/task");
    const long rssBefore = qjtest::MemoryInUseKb();
    cycle(200);
    // The host's thread went past the last leave.
    ASSERT_NO_FATAL_FAILURE(AfterCommandsWithoutPictures());
    const int fdsAfter = CountEntries("/proc/self/fd");
    const int threadsAfter = CountEntries("/proc/self/task");
    const long rssAfter = qjtest::MemoryInUseKb();
    std::printf("200 join/leave cycles: descriptors %d -> %d, threads %d -> %d, memory in use %ld -> %ld kB\n",
                fdsBefore, fdsAfter, threadsBefore, threadsAfter, rssBefore, rssAfter);
    EXPECT_LE(fdsAfter, fdsBefore + 4);
    EXPECT_LE(threadsAfter, threadsBefore + 2);
    if (qjtest::kResidentSizeTellsLeaks) {
        EXPECT_LT(rssAfter - rssBefore, 32 * 1024);
    }
}

TEST_F(MeetingHostTest, ARecordingThatCannotOpenFailsAndLeavesNoRecorder) {
    StartHost();
    pushRecord_.produceFrames = true;
    ASSERT_TRUE(PumpUntil([&] { return hooks_.frames > 3; }, 5000));
    host_->StartRecord(workDir_.filePath("no-such-folder/x.mp4"));
    ASSERT_TRUE(PumpUntil([&] { return !records_.empty(); }, 5000));
    EXPECT_EQ(records_, std::vector<QString>{"failed:" + QString::fromUtf8(MeetingHost::kOpenFailedError)});
    // Nothing is open: a stop says nothing, and the next start works.
    host_->StopRecord();
    const QString path = workDir_.filePath("after-failure.mp4");
    host_->StartRecord(path);
    ASSERT_TRUE(PumpUntil([&] { return records_.size() == 2; }, 5000));
    EXPECT_EQ(records_.back(), "started");
    ASSERT_TRUE(PicturesFlow());
    host_->StopRecord();
    ASSERT_TRUE(PumpUntil([&] { return records_.size() == 3; }, 5000));
    EXPECT_EQ(records_.back(), "completed");
    EXPECT_TRUE(IsFinishedMp4(path));
}

TEST_F(MeetingHostTest, ChangeSourceRetargetsThePushStreamWithEveryField) {
    StartHost();
    ShareSource window;
    window.id = 0x2a00007;
    window.x = 10;
    window.y = 20;
    window.width = 640;
    window.height = 480;
    window.isWindow = true;
    window.captureCursor = false;
    host_->ChangeSource(window);
    ASSERT_TRUE(PumpUntil([&] { return pushRecord_.VideoSources().size() == 2; }, 3000));
    const ShareSource got = pushRecord_.VideoSources().back();
    EXPECT_EQ(got.id, window.id);
    EXPECT_EQ(got.x, 10);
    EXPECT_EQ(got.y, 20);
    EXPECT_EQ(got.width, 640);
    EXPECT_EQ(got.height, 480);
    EXPECT_TRUE(got.isWindow);
    EXPECT_FALSE(got.captureCursor);
}

// The members hear of a change of source while the push stream is still changing it: a
// capture slow to stop and start on a busy machine does not hold their notice up.
TEST_F(MeetingHostTest, MembersAreToldOfAChangeOfSourceBeforeThePushStreamMakesIt) {
    StartHost();
    uint32_t id = 0;
    auto viewer = Admit("A", &id);
    pushRecord_.holdChanges = true;
    ShareSource area;
    area.id = 0;
    area.width = 800;
    area.height = 600;
    host_->ChangeSource(area);
    ViewerEnvelope told;
    const bool heard = viewer->TakeMessage(MeetingProtocol::kSourceChange, &told, 5000);
    const size_t sourcesMeanwhile = pushRecord_.VideoSources().size();
    pushRecord_.holdChanges = false;
    ASSERT_TRUE(heard) << "the member heard nothing while the change was held";
    EXPECT_TRUE(SourceChangeData::Parse(told.dataText.toStdString())->changing);
    EXPECT_EQ(sourcesMeanwhile, 1u) << "the change was made before the member was told";
    ASSERT_TRUE(PumpUntil([&] { return pushRecord_.VideoSources().size() == 2; }, 5000));
    EXPECT_EQ(pushRecord_.VideoSources().back().width, 800);
}

// ---- what peers that are not well-behaved viewers can hold of the host ----

namespace {

// A grace time of the test's own for the host created while it lives, so that letting
// go shows within seconds.
class PlayGrace {
public:
    explicit PlayGrace(int ms) { setenv("QJ_TEST_PLAY_GRACE_MS", std::to_string(ms).c_str(), 1); }
    ~PlayGrace() { unsetenv("QJ_TEST_PLAY_GRACE_MS"); }
};

std::string OfferData(const std::string& sdp) { return "{\"type\":\"offer\",\"sdp\":\"" + sdp + "\"}"; }

std::string RawName(const std::string& name) { return Base64(name).toStdString(); }

// What a viewer does once it is admitted: asks for its play address and offers.
bool Play(RawViewer& viewer) {
    return viewer.Send(RawViewer::Message(MeetingProtocol::kPlayAddress)) &&
           viewer.Send(RawViewer::Message(MeetingProtocol::kSdp, OfferData("v=0 viewer")));
}

// The status of a GET of `path` from the file server, sent from `from`; 0 when the
// server closed the connection without an answer.
int HttpStatus(int port, const std::string& path, const std::string& from, std::string* body = nullptr) {
    RawViewer client;
    if (!client.Connect(port, from)) return 0;
    client.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::string answer = client.ReadUntilClosed(10000);
    if (answer.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
    if (body) {
        const size_t end = answer.find("\r\n\r\n");
        *body = end == std::string::npos ? std::string() : answer.substr(end + 4);
    }
    return std::atoi(answer.c_str() + 9);
}

// Wake-ups of the host thread so far (every return from a wait is a context switch);
// -1 when there is no host thread.
long HostThreadSwitches() {
    QDir tasks("/proc/self/task");
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream comm(("/proc/self/task/" + tid + "/comm").toStdString());
        std::string name;
        std::getline(comm, name);
        if (name != "MeetingHost") continue;
        std::ifstream status(("/proc/self/task/" + tid + "/status").toStdString());
        long switches = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos) switches += std::stol(line.substr(line.find(':') + 1));
        }
        return switches;
    }
    return -1;
}

bool Listed(TestHooks& hooks, const std::string& name) {
    const auto users = hooks.Latest();
    return std::any_of(users.begin(), users.end(), [&](const MeetingUser& u) { return u.name == name; });
}

}  // namespace

TEST_F(MeetingHostTest, ConnectionsThatNeverCompleteAHandshakeAreBounded) {
    StartHost();
    // Idle connections from one machine: its share of unproven connections, then as
    // many waiting their turn; the next takes the place of the oldest waiting one, which
    // has sent nothing: that one is hung up, the newcomer is not.
    const int unproven = MeetingHost::UnprovenPerAddress(MeetingHost::kDefaultMaxViewers);
    const int held = unproven + WebSocketServer::AdmissionLimits().waitingPerAddress;
    std::vector<std::unique_ptr<RawViewer>> idle;
    for (int i = 0; i < held; ++i) {
        idle.push_back(std::make_unique<RawViewer>());
        ASSERT_TRUE(idle.back()->Connect(port_, "127.0.0.4"));
    }
    RawViewer extra;
    ASSERT_TRUE(extra.Connect(port_, "127.0.0.4"));
    EXPECT_EQ(idle[size_t(unproven)]->WaitClosed(5000), 0);

    // Nobody else is kept out meanwhile.
    uint32_t id = 0;
    auto viewer = Admit("meanwhile", &id);
    EXPECT_TRUE(viewer->IsOpen());
    // The host has answered a handshake that came after the newcomer's arrival: a hang-up
    // of the newcomer would have reached it before.
    EXPECT_EQ(extra.WaitClosed(0), -1) << "the newcomer was hung up";

    // A request trickled a byte at a time is hung up at the handshake deadline, though
    // every byte came well within the library's idle time.
    RawViewer slow;
    ASSERT_TRUE(slow.Connect(port_, "127.0.0.5"));
    const std::string request = RawViewer::Upgrade(port_, RawName("slow")) + std::string(400, ' ');
    const auto start = std::chrono::steady_clock::now();
    int closed = -1;
    for (size_t at = 0; at < request.size() && closed == -1; ++at) {
        if (!slow.SendNow(request.substr(at, 1))) break;
        closed = slow.WaitClosed(500);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(closed, -1) << "still open after " << seconds << " s";
    EXPECT_LT(seconds, WebSocketServer::kHandshakeSeconds + 5.0);
}

TEST_F(MeetingHostTest, AViewerThatNoLongerAnswersPingsIsHungUpAndOneThatDoesStays) {
    StartHost();
    // Both play; then one of them never reads again (its PC went to sleep mid-lesson).
    RawViewer gone;
    ASSERT_TRUE(gone.Join(port_, RawName("gone")));
    ASSERT_TRUE(Play(gone));
    ViewerSocket stays(port_, NameQuery("stays"));
    ASSERT_TRUE(stays.WaitAdmitted());
    stays.SendMessage(MeetingProtocol::kPlayAddress, QJsonObject());
    stays.SendMessage(MeetingProtocol::kSdp, QJsonObject{{"type", "offer"}, {"sdp", "v=0 stays"}});
    ASSERT_TRUE(PumpUntil([&] { return hooks_.Latest().size() == 2; }, 5000));

    const int limitMs = (WebSocketServer::kHangUpAfterSeconds + 10) * 1000;
    EXPECT_TRUE(PumpUntil([&] { return !Listed(hooks_, "gone"); }, limitMs)) << "the silent viewer kept its place";
    EXPECT_TRUE(stays.IsOpen()) << "a viewer that answers pings was dropped";
    EXPECT_TRUE(Listed(hooks_, "stays"));
}

TEST_F(MeetingHostTest, AViewerThatDoesNotReadItsRepliesIsClosedWithOneLogLine) {
    StartHost();
    RawViewer flooder;
    // A small receive buffer, as the host would meet it once any buffer is full.
    ASSERT_TRUE(flooder.Join(port_, RawName("flooder"), "127.0.0.1", 4096));
    ASSERT_TRUE(Play(flooder));
    ASSERT_TRUE(PumpUntil([&] { return Listed(hooks_, "flooder"); }, 5000));

    ::testing::internal::CaptureStderr();
    std::string requests;
    for (int i = 0; i < 64; ++i) requests += RawViewer::Message(MeetingProtocol::kUserList);
    // Requests as fast as the host takes them, none of the answers read.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && Listed(hooks_, "flooder")) {
        flooder.SendNow(requests);
        PumpUntil([&] { return !Listed(hooks_, "flooder"); }, 5);
    }
    const bool closed = !Listed(hooks_, "flooder");
    // The host's thread went past the close: a second line would have been written.
    ASSERT_NO_FATAL_FAILURE(AfterCommandsWithoutPictures());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(closed) << "a viewer that reads nothing kept being answered";
    size_t lines = 0;
    for (size_t at = log.find("unread"); at != std::string::npos; at = log.find("unread", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u);
    EXPECT_LT(log.size(), 4096u) << log.substr(0, 2000);
    std::printf("log written while a viewer floods without reading: %zu bytes\n", log.size());
}

// An offered file is served to its viewer's machine alone, and only while the offer
// stands: a cancelled offer, or one whose viewer left before fetching it, is had by
// nobody (with nothing else offered, the file server does not even take the connection).
struct FileFetchCase {
    const char* name;
    // What happens between the offer and the fetch.
    std::function<void(MeetingHost& host, ViewerSocket& viewer)> meanwhile;
    const char* from;
    bool served;
    // Not even an answer: the file server did not take the connection.
    bool silent;
};

class FileFetchTest : public MeetingHostTest, public ::testing::WithParamInterface<FileFetchCase> {};

TEST_P(FileFetchTest, AFileIsServedToItsViewerWhileItsOfferStands) {
    const FileFetchCase& c = GetParam();
    StartHost();
    uint32_t id = 0;
    auto viewer = Admit("v", &id);
    const QString path = workDir_.filePath("handout.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("handout");
    file.close();

    host_->SendFile(id, "task", path);
    ViewerEnvelope note;
    ASSERT_TRUE(viewer->TakeMessage(MeetingProtocol::kFile, &note, 10000));
    const int port = note.data.toObject().value("port").toInt();
    if (c.meanwhile) c.meanwhile(*host_, *viewer);
    std::string body;
    if (c.served) {
        EXPECT_EQ(HttpStatus(port, "/download/task", c.from, &body), 200);
        EXPECT_EQ(body, "handout");
    } else {
        // The host's thread may take a moment to withdraw it, and the file server, whose
        // last offer went, may still answer a connection it took meanwhile ("not found")
        // before it stops taking them.
        bool handedOut = false;
        const bool withdrawn = PumpUntil(
            [&] {
                body.clear();
                const int status = HttpStatus(port, "/download/task", c.from, &body);
                if (status == 200 && c.from != std::string("127.0.0.1")) handedOut = true;
                return c.silent ? status == 0 : status != 200;
            },
            5000 * qjtest::kSanitizerTimeScale);
        EXPECT_TRUE(withdrawn) << body;
        EXPECT_FALSE(handedOut) << "another machine was served the file";
        EXPECT_EQ(body.find("handout"), std::string::npos);
        if (c.silent) {
            EXPECT_TRUE(body.empty()) << body;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fetches, FileFetchTest,
    ::testing::Values(FileFetchCase{"ByItsViewer", nullptr, "127.0.0.1", true, false},
                      // Another machine that learnt the task id gets nothing.
                      FileFetchCase{"FromAnotherMachine", nullptr, "127.0.0.2", false, false},
                      FileFetchCase{"AfterTheOfferWasCancelled",
                                    [](MeetingHost& host, ViewerSocket&) { host.CancelFile("task"); }, "127.0.0.1", false,
                                    true},
                      FileFetchCase{"AfterItsViewerLeft", [](MeetingHost&, ViewerSocket& viewer) { viewer.Close(); },
                                    "127.0.0.1", false, false}),
    [](const ::testing::TestParamInfo<FileFetchCase>& info) { return std::string(info.param.name); });

// Every file offered ends one way or the other for the host: sent (100), or not received
// by its member (gone before the offer, left, fetched nothing for the idle time, cut to
// 1.5 s here), or unreadable.
TEST_F(MeetingHostTest, EveryFileThatDoesNotGoOutEndsWithItsReason) {
    setenv("QJ_TEST_FILE_IDLE_MS", "1500", 1);
    StartHost();
    unsetenv("QJ_TEST_FILE_IDLE_MS");
    uint32_t idA = 0, idB = 0;
    auto a = Admit("A", &idA);
    auto b = Admit("B", &idB);
    // A plays, so it keeps its place for as long as the test takes.
    StartPlaying(*a);
    const QString path = workDir_.filePath("sheet.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("sheet");
    file.close();
    const QString notReceived = QString::number(MeetingHost::kFileNotReceived);

    host_->SendFile(idB + 1000, "to-nobody", path);
    host_->SendFile(idA, "unreadable", workDir_.filePath("no such file"));
    host_->SendFile(idA, "ignored", path);
    host_->SendFile(idB, "left", path);
    host_->SendFile(idA, "fetched", path);
    ViewerEnvelope note;
    ASSERT_TRUE(b->TakeMessage(MeetingProtocol::kFile, &note, 10000));
    b->Close();
    int port = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(a->TakeMessage(MeetingProtocol::kFile, &note, 10000));
        port = note.data.toObject().value("port").toInt();
        EXPECT_NE(note.data.toObject().value("id").toString(), "unreadable");
    }
    std::string body;
    EXPECT_EQ(HttpStatus(port, "/download/fetched", "127.0.0.1", &body), 200);
    // Each of the five files has ended one way or the other: nothing more is owed.
    ASSERT_TRUE(PumpUntil([&] {
        return ended_.size() >= 4 && std::find(progress_.begin(), progress_.end(), "fetched:100") != progress_.end();
    }, 20000)) << ended_.size();
    std::vector<QString> ended = ended_;
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<QString>{"ignored:" + notReceived, "left:" + notReceived,
                                           "to-nobody:" + notReceived,
                                           "unreadable:" + QString::number(MeetingHost::kFileUnreadable)}));
    EXPECT_NE(std::find(progress_.begin(), progress_.end(), "fetched:100"), progress_.end());
}

// A member's program turns down a file it has no room for: the host ends that file with
// the member's reason at once and serves it no more. A member turns down only what was
// offered to it, each file once; a refusal that is not one (wrong shape, someone else's
// file, no file) changes nothing and costs no connection.
TEST_F(MeetingHostTest, AMemberTurnsDownOnlyItsOwnFilesAndTheHostSaysWhy) {
    StartHost();
    uint32_t idA = 0, idB = 0;
    auto a = Admit("A", &idA);
    auto b = Admit("B", &idB);
    StartPlaying(*a);
    StartPlaying(*b);
    const QString path = workDir_.filePath("sheet.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("sheet");
    file.close();
    host_->SendFile(idA, "full", path);
    host_->SendFile(idA, "other", path);
    host_->SendFile(idA, "kept", path);
    ViewerEnvelope note;
    int port = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(a->TakeMessage(MeetingProtocol::kFile, &note, 10000));
        port = note.data.toObject().value("port").toInt();
    }
    const auto refuse = [](ViewerSocket& viewer, const QString& id, const QString& reason) {
        viewer.SendMessage(MeetingProtocol::kFileRefusal, QJsonObject{{"id", id}, {"reason", reason}});
    };
    // Not refusals: someone else's file, no such file, no id, a payload that is no text.
    refuse(*b, "kept", "queue_full");
    refuse(*a, "nothing", "queue_full");
    b->SendMessage(MeetingProtocol::kFileRefusal, QJsonObject{{"reason", "queue_full"}});
    b->Send(QJsonObject{{"type", MeetingProtocol::kFileRefusal}, {"data", QJsonObject{{"id", "kept"}}},
                        {"error", ""}, {"error_code", 0}});
    // The host reads a member's messages in order: its answer to a later one says it has
    // read those before.
    b->Send(QJsonObject{{"type", MeetingProtocol::kUserList}, {"data", ""}, {"error", ""}, {"error_code", 0}});
    ASSERT_TRUE(b->TakeMessage(MeetingProtocol::kUserList, &note, 10000));
    EXPECT_TRUE(ended_.empty());
    // Refusals, one of them said twice; a reason this host does not know is "not received".
    refuse(*a, "full", "queue_full");
    refuse(*a, "full", "queue_full");
    refuse(*a, "other", "no room in the schoolbag");
    ASSERT_TRUE(PumpUntil([&] { return ended_.size() >= 2; }, 10000));
    std::string body;
    EXPECT_EQ(HttpStatus(port, "/download/kept", "127.0.0.1", &body), 200) << "a file was taken back by another";
    EXPECT_TRUE(PumpUntil([&] { return HttpStatus(port, "/download/full", "127.0.0.1", &body) != 200; }, 10000))
        << "a refused file is still served";
    ASSERT_TRUE(PumpUntil([&] { return std::find(progress_.begin(), progress_.end(), "kept:100") != progress_.end(); },
                          10000));
    std::vector<QString> ended = ended_;
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<QString>{"full:" + QString::number(MeetingHost::kFileQueueFull),
                                           "other:" + QString::number(MeetingHost::kFileNotReceived)}));
    // Both are still members.
    EXPECT_TRUE(a->IsOpen());
    EXPECT_TRUE(b->IsOpen());
}

TEST_F(MeetingHostTest, ViewersThatDoNotStartPlayingAreLetGo) {
    PlayGrace grace(2000);
    StartHost();
    host_->SetMaxViewers(20);
    struct Member {
        const char* name;
        bool asks;
        const char* offer;
        // Sent once the first offer was answered: its play connection is replaced.
        const char* secondOffer;
        bool stays;
    };
    const Member members[] = {
        {"silent", false, nullptr, nullptr, false},
        {"asks for its address only", true, nullptr, nullptr, false},
        {"offers without asking", false, "v=0 offer", nullptr, false},
        {"offer the relay refuses", true, "refuse", nullptr, false},
        // Its offer is answered, but its connection with the relay never comes up.
        {"answered but never connects", true, "never connects", nullptr, false},
        {"asks and offers", true, "v=0 offer", nullptr, true},
        // Having played once holds no place for good.
        {"played, then its new connection never comes up", true, "v=0 offer", "never connects", false},
        {"played, then connects again", true, "v=0 offer", "v=0 again", true},
        // The relay lets a connection go that came up and then fell silent: the place
        // it held goes unless the member plays again, and only once.
        {"played once, then its media went", true, "plays once", nullptr, false},
        {"its media went, then it played again", true, "plays once", "v=0 again", true},
        {"its media went twice", true, "plays once", "plays once", false},
    };
    const size_t count = sizeof members / sizeof members[0];
    std::vector<std::unique_ptr<RawViewer>> viewers;
    for (const Member& member : members) {
        viewers.push_back(std::make_unique<RawViewer>());
        // Each from a machine of its own.
        const std::string from = "127.0.1." + std::to_string(viewers.size());
        ASSERT_TRUE(viewers.back()->Join(port_, RawName(member.name), from)) << member.name;
        if (member.asks) {
            ASSERT_TRUE(viewers.back()->Send(RawViewer::Message(MeetingProtocol::kPlayAddress)));
        }
        if (member.offer) {
            ASSERT_TRUE(viewers.back()->Send(RawViewer::Message(MeetingProtocol::kSdp, OfferData(member.offer))));
        }
        if (member.secondOffer) {
            ASSERT_TRUE(viewers.back()->WaitForFrame(std::string("answer:") + member.offer, 5000)) << member.name;
            ASSERT_TRUE(viewers.back()->Send(RawViewer::Message(MeetingProtocol::kSdp, OfferData(member.secondOffer))));
        }
    }
    // Every one was admitted (on a busy machine the first may already be let go again
    // by the time the last has joined).
    ASSERT_TRUE(PumpUntil([&] { return hooks_.EverListed() == count; }, 5000));
    for (size_t i = 0; i < viewers.size(); ++i) {
        // The ones that play are watched past twice the grace time.
        const int code = viewers[i]->WaitClosed(members[i].stays ? 3000 : 10000);
        EXPECT_EQ(code, members[i].stays ? -1 : MeetingProtocol::kClosePolicy) << members[i].name;
    }
    ASSERT_TRUE(PumpUntil([&] { return hooks_.Latest().size() == 3; }, 5000));
    EXPECT_TRUE(Listed(hooks_, "asks and offers"));
    EXPECT_TRUE(Listed(hooks_, "played, then connects again"));
    EXPECT_TRUE(Listed(hooks_, "its media went, then it played again"));
}

// A class behind one NAT address: every pupil that plays gets in while the share has
// room, in waves if need be; sockets from that address that never play hold at most
// its share of unproven places, are let go after the grace, and keep nobody else out.
TEST_F(MeetingHostTest, AClassBehindOneAddressAllGetInWhileSocketsThatNeverPlayHoldOnlyTheirShare) {
    PlayGrace grace(3000);
    StartHost();
    const int maxViewers = 40;
    host_->SetMaxViewers(maxViewers);
    const int unprovenShare = MeetingHost::UnprovenPerAddress(maxViewers);
    const char* const kClass = "127.0.0.2";

    // The address's whole share of unproven places, taken by sockets that never play.
    std::vector<std::unique_ptr<RawViewer>> idle;
    for (int i = 0; i < unprovenShare; ++i) {
        idle.push_back(std::make_unique<RawViewer>());
        ASSERT_TRUE(idle.back()->Join(port_, RawName("idle " + std::to_string(i)), kClass)) << i;
    }
    ASSERT_TRUE(PumpUntil([&] { return int(hooks_.Latest().size()) == unprovenShare; }, 5000));

    // 20 pupils of the class knock meanwhile: they wait for the places the idle sockets
    // hold, and nobody of that address gets more than its share in the meantime.
    const int pupils = 20;
    std::vector<std::unique_ptr<RawViewer>> pupil;
    for (int i = 0; i < pupils; ++i) {
        pupil.push_back(std::make_unique<RawViewer>());
        ASSERT_TRUE(pupil.back()->Connect(port_, kClass));
        ASSERT_TRUE(pupil.back()->Send(RawViewer::Upgrade(port_, RawName("pupil " + std::to_string(i)))));
    }
    // A machine of its own gets in at once and plays.
    RawViewer other;
    ASSERT_TRUE(other.Join(port_, RawName("other pc"), "127.0.0.3"));
    ASSERT_TRUE(Play(other));
    ASSERT_TRUE(PumpUntil([&] { return Listed(hooks_, "other pc"); }, 3000));
    EXPECT_EQ(int(hooks_.Latest().size()), unprovenShare + 1) << "the class's address went past its share";

    // Once the grace lets the idle sockets go, the pupils come in and play, each as soon
    // as a place among the unproven is free.
    for (int i = 0; i < pupils; ++i) {
        ASSERT_TRUE(pupil[size_t(i)]->WaitUpgraded(10000)) << "pupil " << i << " was not let in";
        ASSERT_TRUE(Play(*pupil[size_t(i)])) << i;
    }
    for (auto& socket : idle) EXPECT_EQ(socket->WaitClosed(10000), MeetingProtocol::kClosePolicy);
    ASSERT_TRUE(PumpUntil([&] { return int(hooks_.Latest().size()) == pupils + 1; }, 10000));
    for (int i = 0; i < pupils; ++i) EXPECT_TRUE(Listed(hooks_, "pupil " + std::to_string(i))) << i;

    // Past the grace the players keep their places, and the share's own maximum is what
    // binds the class now: pupils that play fill it to the last place, the next is told
    // the share is full.
    std::vector<std::unique_ptr<RawViewer>> more;
    for (int i = pupils + 1; i < maxViewers; ++i) {
        more.push_back(std::make_unique<RawViewer>());
        ASSERT_TRUE(more.back()->Join(port_, RawName("late " + std::to_string(i)), kClass)) << i;
        ASSERT_TRUE(Play(*more.back()));
    }
    ASSERT_TRUE(PumpUntil([&] { return int(hooks_.Latest().size()) == maxViewers; }, 10000));
    // (One still to start playing holds a place that may free: it would wait for it.)
    ViewerSocket full(port_, NameQuery("one too many"));
    EXPECT_EQ(full.WaitClosed(WebSocketServer::AdmissionLimits().waitMs + 5000), MeetingProtocol::kCloseFull);
    EXPECT_TRUE(Listed(hooks_, "pupil 0"));
}

// The table below tells, for each way a member may send offers, whether it keeps its
// place: each offer costs the relay a new session for that member.
TEST_F(MeetingHostTest, OffersBeyondTheirAllowanceLetTheMemberGo) {
    PlayGrace grace(3000);
    StartHost();
    host_->SetMaxViewers(10);
    struct Sender {
        const char* name;
        int offers;  // sent back to back after joining
        bool stays;
    };
    const Sender senders[] = {
        {"one offer", 1, true},
        {"a burst as large as allowed", MeetingHost::kOfferBurst, true},
        {"one more than allowed", MeetingHost::kOfferBurst + 1, false},
        {"a flood", 200, false},
    };
    std::vector<std::unique_ptr<RawViewer>> viewers;
    for (const Sender& sender : senders) {
        viewers.push_back(std::make_unique<RawViewer>());
        const std::string from = "127.0.2." + std::to_string(viewers.size());
        ASSERT_TRUE(viewers.back()->Join(port_, RawName(sender.name), from)) << sender.name;
        std::string burst = RawViewer::Message(MeetingProtocol::kPlayAddress);
        for (int i = 0; i < sender.offers; ++i)
            burst += RawViewer::Message(MeetingProtocol::kSdp, OfferData("v=0 burst " + std::to_string(i)));
        ASSERT_TRUE(viewers.back()->Send(burst)) << sender.name;
    }
    for (size_t i = 0; i < viewers.size(); ++i) {
        if (senders[i].stays) {
            // Its last offer answered: the host has weighed every offer it sent by then.
            const std::string last = "answer:v=0 burst " + std::to_string(senders[i].offers - 1);
            ASSERT_TRUE(viewers[i]->WaitForFrame(last, 5000)) << senders[i].name;
            EXPECT_EQ(viewers[i]->WaitClosed(0), -1) << senders[i].name;
        } else {
            EXPECT_EQ(viewers[i]->WaitClosed(5000), MeetingProtocol::kClosePolicy) << senders[i].name;
        }
    }
    // What a member may send once its allowance has had time to fill up again: the
    // allowance fills with time, which is the case's input.
    PumpFor(MeetingHost::kOfferRefillMs + 200);
    ASSERT_TRUE(viewers[1]->Send(RawViewer::Message(MeetingProtocol::kSdp, OfferData("v=0 later"))));
    ASSERT_TRUE(viewers[1]->WaitForFrame("answer:v=0 later", 5000)) << "an offer within the refilled allowance";
    EXPECT_EQ(viewers[1]->WaitClosed(0), -1);
    EXPECT_TRUE(Listed(hooks_, "a burst as large as allowed"));
    EXPECT_FALSE(Listed(hooks_, "a flood"));
}

// A phone's request to show its screen shelters it while the request waits, not for
// good; a requester that leaves frees the request for the next member at once, and an
// answer meant for it never reaches anyone else.
TEST_F(MeetingHostTest, AMirrorRequestSheltersItsMemberOnlyWhileItWaits) {
    PlayGrace grace(1000);
    StartHost();
    host_->SetMaxViewers(10);
    const int waitMs = MeetingHost::kMirrorWaitGraces * 1000;
    const auto ask = [&](const std::string& name, uint32_t* id) {
        const size_t before = mirrorRequests_.size();
        auto viewer = Admit(name, id, "&mobile=true", 0);
        viewer->SendMessage(MeetingProtocol::kMirror, QJsonObject());
        EXPECT_TRUE(PumpUntil([&] { return mirrorRequests_.size() > before; }, 3000)) << name;
        EXPECT_EQ(mirrorRequests_.back().userId, *id) << name;
        return viewer;
    };

    // Never answered: kept past its grace, let go once the request waited its time.
    uint32_t unanswered = 0;
    QElapsedTimer asked;
    asked.start();
    auto waits = ask("never answered", &unanswered);
    EXPECT_EQ(waits->WaitClosed(2500), -1) << "let go while its request waited";
    EXPECT_EQ(waits->WaitClosed(waitMs + 5000), MeetingProtocol::kClosePolicy);
    EXPECT_GE(asked.elapsed(), waitMs - 100);

    // Refused: it has a grace from the answer on, like any member that does not play.
    uint32_t refusedId = 0;
    auto refused = ask("refused", &refusedId);
    host_->RefuseMirror(refusedId);
    ViewerEnvelope answer;
    ASSERT_TRUE(refused->TakeMessage(MeetingProtocol::kMirror, &answer));
    EXPECT_EQ(answer.dataText, "{\"port\":0,\"result\":2}\n");
    EXPECT_EQ(refused->WaitClosed(5000), MeetingProtocol::kClosePolicy);

    // Accepted: the user let it in, and its phone's screen is shown as long as it stays.
    uint32_t acceptedId = 0;
    auto accepted = ask("accepted", &acceptedId);
    host_->AcceptMirror(7777, acceptedId);
    ASSERT_TRUE(accepted->TakeMessage(MeetingProtocol::kMirror, &answer));
    EXPECT_EQ(answer.dataText, "{\"port\":7777,\"result\":1}\n");
    // Kept past its grace (the grace's length is the case's input, not a wait for the host).
    EXPECT_EQ(accepted->WaitClosed(3000), -1);

    // A requester that leaves is no longer the one that waits: the next member's request
    // is put to the user, and the late answer to the one that left answers nobody else.
    uint32_t leaverId = 0;
    auto leaver = ask("leaves", &leaverId);
    leaver->Close();
    ASSERT_TRUE(PumpUntil([&] { return !Listed(hooks_, "leaves"); }, 3000));
    uint32_t nextId = 0;
    auto next = ask("next", &nextId);
    EXPECT_EQ(next->CountOf(MeetingProtocol::kMirror), 0) << "the next request was told the host is busy";
    // The answer to the next member follows the one to the leaver: had that reached the
    // next member, it would be the first it gets.
    host_->RefuseMirror(leaverId);
    host_->AcceptMirror(8888, nextId);
    ASSERT_TRUE(next->TakeMessage(MeetingProtocol::kMirror, &answer));
    EXPECT_EQ(answer.dataText, "{\"port\":8888,\"result\":1}\n") << "the leaver's answer reached the next member";
    EXPECT_EQ(next->CountOf(MeetingProtocol::kMirror), 0);
    EXPECT_EQ(host_->MirrorRequestAddress(), "");
}

// A removed member is known again by its program's id, or by its name when it sends
// none, never by its address (every member here comes from 127.0.0.1), and stays out
// until the host lets removed members back.
TEST_F(MeetingHostTest, ARemovedMemberStaysOutUntilLetBack) {
    StartHost();
    host_->SetMaxViewers(20);
    const QString kId = "a1b2c3d4e5f60718";
    uint32_t removedId = 0, namelessId = 0;
    auto removed = Admit("小明", &removedId, "&client=" + kId);
    auto withoutId = Admit("小红", &namelessId);
    // The teacher's second click on a member already on its way out is no second removal.
    host_->KickViewer(removedId);
    host_->KickViewer(removedId);
    EXPECT_EQ(removed->WaitClosed(), MeetingProtocol::kCloseRemoved);
    host_->KickViewer(namelessId);
    EXPECT_EQ(withoutId->WaitClosed(), MeetingProtocol::kCloseRemoved);
    ASSERT_TRUE(PumpUntil([&] { return host_->RemovedCount() == 2; }, 3000));

    struct Rejoin {
        const char* label;
        std::string name;
        QString client;
        bool admitted;
    };
    const Rejoin rejoins[] = {
        {"the same program under another name", "明明", kId, false},
        {"the same name from another program", "小明", "ffffeeeeddddcccc", true},
        {"the same name without an id", "小明", QString(), false},
        {"the same name with an id that is no id", "小明", "x", false},
        {"another name without an id", "小刚", QString(), true},
        {"the removed name of a member without an id", "小红", QString(), false},
    };
    std::vector<std::unique_ptr<ViewerSocket>> kept;
    for (const Rejoin& rejoin : rejoins) {
        const QString query = NameQuery(rejoin.name) + (rejoin.client.isEmpty() ? QString() : "&client=" + rejoin.client);
        auto viewer = std::make_unique<ViewerSocket>(port_, query);
        if (rejoin.admitted) {
            EXPECT_TRUE(viewer->WaitAdmitted()) << rejoin.label;
            kept.push_back(std::move(viewer));
        } else {
            EXPECT_EQ(viewer->WaitClosed(), MeetingProtocol::kCloseRemoved) << rejoin.label;
        }
    }

    host_->LetRemovedBack();
    ASSERT_TRUE(PumpUntil([&] { return host_->RemovedCount() == 0; }, 3000));
    ViewerSocket back(port_, NameQuery("明明") + "&client=" + kId);
    EXPECT_TRUE(back.WaitAdmitted()) << "let back, but still refused";
}

// Every member here comes from 127.0.0.1, as one PC's many members or one router's class
// would: the host removes them all in one step, lists the address as barred, refuses its
// newcomers (no id, a new id) while a member admitted from it before gets back with its
// id, and lets newcomers in again once the address is let back.
TEST_F(MeetingHostTest, RemovingAnAddressKeepsItsNewcomersOutButNotItsEarlierMembers) {
    StartHost();
    host_->SetMaxViewers(20);
    const QString kEarlier = "e0e0e0e0e0e0e0e0";
    uint32_t earlierId = 0, id = 0;
    {
        auto earlier = Admit("班长", &earlierId, "&client=" + kEarlier);
        earlier->Close();
        ASSERT_TRUE(PumpUntil([&] { return hooks_.Latest().empty(); }, 3000));
    }
    std::vector<std::unique_ptr<ViewerSocket>> pc;
    for (int i = 0; i < 5; ++i) pc.push_back(Admit("play" + std::to_string(i), &id));
    ASSERT_EQ(hooks_.Latest().size(), 5u);
    EXPECT_EQ(hooks_.Latest().front().network, "127.0.0.1");
    EXPECT_EQ(hooks_.Latest().front().address, "127.0.0.1");

    host_->KickNetwork("127.0.0.1");
    for (auto& member : pc) EXPECT_EQ(member->WaitClosed(), MeetingProtocol::kCloseRemoved);
    ASSERT_TRUE(PumpUntil([&] { return host_->BarredNetworks() == std::vector<std::string>{"127.0.0.1"}; }, 3000));
    EXPECT_EQ(host_->RemovedCount(), 5);
    for (const QString& client : {QString(), QString("ffffeeeeddddcccc")}) {
        ViewerSocket newcomer(port_, NameQuery("play9") + (client.isEmpty() ? QString() : "&client=" + client));
        EXPECT_EQ(newcomer.WaitClosed(), MeetingProtocol::kCloseRemoved) << "a newcomer was let in";
    }
    {
        ViewerSocket back(port_, NameQuery("班长") + "&client=" + kEarlier);
        EXPECT_TRUE(back.WaitAdmitted()) << "the member admitted before was kept out";
    }

    host_->LetNetworkBack("127.0.0.1");
    ASSERT_TRUE(PumpUntil([&] { return host_->BarredNetworks().empty(); }, 3000));
    EXPECT_EQ(host_->RemovedCount(), 0);
    ViewerSocket again(port_, NameQuery("play0"));
    EXPECT_TRUE(again.WaitAdmitted()) << "let back, but still refused";
}

TEST_F(MeetingHostTest, TheHostThreadSleepsUntilThereIsWorkAndCommandsStillRunAtOnce) {
    StartHost();
    ASSERT_GE(HostThreadSwitches(), 0) << "no host thread found";
    // Nobody connected, nothing queued: the thread waits for work instead of looking.
    // Wake-ups over two seconds: the time is what is measured.
    long before = HostThreadSwitches();
    PumpFor(2000);
    const long alone = HostThreadSwitches() - before;

    // A viewer playing and answering pings: the server's timers count in seconds.
    uint32_t id = 0;
    auto viewer = Admit("v", &id);
    viewer->SendMessage(MeetingProtocol::kPlayAddress, QJsonObject());
    viewer->SendMessage(MeetingProtocol::kSdp, QJsonObject{{"type", "offer"}, {"sdp", "v=0"}});
    ViewerEnvelope answer;
    ASSERT_TRUE(viewer->TakeMessage(MeetingProtocol::kSdp, &answer));
    before = HostThreadSwitches();
    PumpFor(2000);
    const long watched = HostThreadSwitches() - before;
    std::printf("host thread wake-ups in 2 s: %ld with nobody connected, %ld with one viewer\n", alone, watched);
    EXPECT_LE(alone, 6);
    EXPECT_LE(watched, 12);

    // A command queued while the thread sleeps is run at once.
    host_->KickViewer(id);
    EXPECT_EQ(viewer->WaitClosed(), MeetingProtocol::kCloseRemoved);
}

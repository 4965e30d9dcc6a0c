// The application object's session control against real sessions on loopback:
// as a viewer of qj-host-probe (join failures and their messages, file offers
// that meet a busy receive dialog, a question replaced while its dialog is
// open, the host ending the share and saying so) and as a host (a start that fails, a
// recording into a folder that cannot take it, a member mirroring a phone).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTcpServer>

#include <fstream>
#include <set>

#include "AnswerChoiceDialog.h"
#include "AnswerJudgmentDialog.h"
#include "AppTestEnv.h"
#include "HomeWidget.h"
#include "LoadingDialog.h"
#include "SessionScreens.h"
#include "MainWindow.h"
#include "PreViewDialog.h"
#include "ProbeProcess.h"
#include "TestFiles.h"
#include "ReceiveFileProgressDialog.h"
#include "RecordingStatus.h"
#include "ViewWidget.h"
#include "MeetingHost.h"
#include "MeetingProtocol.h"
#include "MeetingViewer.h"
#include "MirrorWidget.h"
#include "PhonePictures.h"
#include "RequestMirrorDialog.h"
#include "ScriptedPhone.h"
#include "ViewerSocket.h"

namespace {

using apptest::App;
using apptest::JoinAndSettle;
using apptest::CloseSessionAndSettle;
using apptest::AppEnvironment;
using apptest::Click;
using apptest::FindVisible;
using apptest::PumpUntil;
using apptest::Script;
using apptest::StartHostingRetrying;
using e2e::ProbeProcess;

QWidget* Page(QWidget* page) { return page; }

QWidget* CurrentPage() {
    auto* stack = App().GetMainWindow()->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    return stack ? stack->currentWidget() : nullptr;
}


std::string MakeFile(const std::string& name, size_t bytes) {
    const std::string path = AppEnvironment::Folder() + "/" + name;
    qjtest::WriteRandomFile(path, bytes, unsigned(bytes));
    return path;
}

// Waits for the host's event while this program's own events keep running.
QJsonObject WaitHostEvent(ProbeProcess& host, const QString& name, int timeoutMs) {
    QJsonObject found;
    PumpUntil(
        [&] {
            found = host.WaitEvent(name, 10);
            return !found.isEmpty();
        },
        timeoutMs);
    return found;
}

// A share of this machine run by qj-host-probe, which the application joins.
class ViewerSessionTest : public ::testing::Test {
protected:
    void SetUp() override { CloseEverything(); }
    void TearDown() override { CloseEverything(); }

    static void CloseEverything() { EXPECT_TRUE(CloseSessionAndSettle()); }

    bool StartHost(ProbeProcess& host, const std::string& name) {
        if (!host.Start({std::string(QJ_PROGRAM_DIR) + "/qj-host-probe", "--name", name},
                        {"QJ_PIPE_DIR=" + AppEnvironment::Folder()}))
            return false;
        std::string text;
        if (!host.WaitLinePrefix("port=", &text, 30000))
            return false;
        port_ = quint16(std::stoi(text));
        return true;
    }

    // Joins the probe; returns the id the host gave this viewer (0 when the join failed).
    uint Join(ProbeProcess& host, const QString& name) {
        JoinAndSettle(QStringLiteral("127.0.0.1"), port_, name);
        if (!App().IsViewing())
            return 0;
        const QJsonObject joined = WaitHostEvent(host, "joined", 10000);
        return uint(joined.value("id").toDouble());
    }

    quint16 port_ = 0;
};

TEST_F(ViewerSessionTest, NothingListeningAtATypedAddressIsSaidPlainly) {
    // A port that surely has no server: bound here and never listened on.
    QTcpServer reserve;
    ASSERT_TRUE(reserve.listen(QHostAddress::LocalHost));
    const quint16 port = reserve.serverPort();
    reserve.close();
    QString message;
    Script script;
    script.OnMessage(&message);
    JoinAndSettle(QStringLiteral("127.0.0.1"), port, QStringLiteral("nobody"));
    // Told once the join's calls have returned.
    EXPECT_TRUE(script.WaitFinished(5000));
    EXPECT_FALSE(App().IsViewing());
    EXPECT_TRUE(message.startsWith(QStringLiteral("无法连接共享端！"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::number(port))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("没有应答"))) << message.toStdString();
    EXPECT_EQ(CurrentPage(), Page(App().GetMainWindow()->Home()));
}

TEST_F(ViewerSessionTest, ALockedShareRefusesWithItsReason) {
    ProbeProcess host;
    ASSERT_TRUE(StartHost(host, "locked"));
    // The probe reports a command once it has taken it; the host admits a viewer at
    // once, so the join waits for that.
    const auto taken = [&host](const char* cmd) {
        QJsonObject outcome;
        PumpUntil(
            [&] {
                outcome = host.WaitEvent(
                    [cmd](const QJsonObject& e) { return e.value("event") == "command" && e.value("cmd") == cmd; }, 10);
                return !outcome.isEmpty();
            },
            10000);
        return outcome.value("ok").toBool();
    };
    ASSERT_TRUE(host.Command({{"cmd", "lock"}}));
    ASSERT_TRUE(taken("lock"));
    QString message;
    Script script;
    script.OnMessage(&message);
    EXPECT_EQ(Join(host, QStringLiteral("late")), 0u);
    EXPECT_TRUE(script.WaitFinished(5000));
    EXPECT_EQ(message, QStringLiteral("共享已锁定"));

    ASSERT_TRUE(host.Command({{"cmd", "unlock"}}));
    ASSERT_TRUE(taken("unlock"));
    EXPECT_NE(Join(host, QStringLiteral("late")), 0u);
    EXPECT_EQ(CurrentPage(), Page(App().GetMainWindow()->SessionPage()));
}

TEST_F(ViewerSessionTest, TheHostEndingTheShareBringsTheHomePageBackAndSaysSo) {
    ProbeProcess host;
    ASSERT_TRUE(StartHost(host, "ending"));
    ASSERT_NE(Join(host, QStringLiteral("stays")), 0u);
    QString message;
    Script script;
    script.OnMessage(&message);
    host.CloseInput();
    EXPECT_TRUE(PumpUntil([] { return !App().IsViewing(); }, 10000));
    EXPECT_EQ(CurrentPage(), Page(App().GetMainWindow()->Home()));
    EXPECT_TRUE(script.WaitFinished(5000));
    EXPECT_EQ(message, QStringLiteral("共享已结束"));
}

// Two offers back to back: the second meets the first's dialog while that
// transfer still runs. It waits, and follows in the same dialog as soon as the
// first file is in place, without the member's click; the dialog then waits for
// "确定" on the second.
TEST_F(ViewerSessionTest, AnOfferDuringATransferFollowsInTheSameDialog) {
    ProbeProcess host;
    ASSERT_TRUE(StartHost(host, "files"));
    const uint id = Join(host, QStringLiteral("receiver"));
    ASSERT_NE(id, 0u);
    const std::string big = MakeFile("big.bin", 48u << 20);
    const std::string small = MakeFile("small.bin", 4096);
    const QString saveFolder = QString::fromStdString(AppEnvironment::SaveFolder());

    std::set<ReceiveFileProgressDialog*> dialogsSeen;
    bool shownTogether = false;
    bool secondBeforeFirstEnded = false;
    bool clickedForTheNext = false;
    QElapsedTimer firstEndedFor;
    QPointer<ReceiveFileProgressDialog> first;
    Script script;
    script.OnWindow<ReceiveFileProgressDialog>([&](ReceiveFileProgressDialog* dialog) {
              first = dialog;
              ASSERT_TRUE(host.Command({{"cmd", "send_file"}, {"user_ids", QJsonArray{double(id)}},
                                        {"path", QString::fromStdString(small)}}));
          })
        .Then([&] {
            auto* shown = FindVisible<ReceiveFileProgressDialog>();
            if (shown)
                dialogsSeen.insert(shown);
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* other = qobject_cast<ReceiveFileProgressDialog*>(widget);
                if (other && other != first && other->isVisible() && first && first->isVisible())
                    shownTogether = true;
            }
            if (first && first->FileText().contains(QStringLiteral("small.bin")) &&
                QFileInfo(saveFolder + "/big.bin").size() != qint64(48u << 20))
                secondBeforeFirstEnded = true;
            if (first && first->FileText() == QStringLiteral("接收文件（2/2）：small.bin") && first->IsFinished())
                return true;
            // A member who waits 3 s on the first file's end for the next one clicks "确定",
            // and then the next file's own dialog.
            if (first && first->isVisible() && first->IsFinished() && first->FileText().contains("big.bin")) {
                if (!firstEndedFor.isValid())
                    firstEndedFor.start();
                if (firstEndedFor.elapsed() > 3000) {
                    clickedForTheNext = true;
                    Click(first, "pushButton_true");
                }
            } else if (shown && shown != first && shown->IsFinished()) {
                Click(shown, "pushButton_true");
                return true;
            }
            return false;
        });
    ASSERT_TRUE(host.Command({{"cmd", "send_file"}, {"user_ids", QJsonArray{double(id)}},
                              {"path", QString::fromStdString(big)}}));
    ASSERT_TRUE(script.WaitFinished(60000)) << "dialogs seen: " << dialogsSeen.size();
    EXPECT_EQ(dialogsSeen.size(), 1u);
    EXPECT_FALSE(shownTogether);
    EXPECT_FALSE(secondBeforeFirstEnded);
    EXPECT_FALSE(clickedForTheNext) << "the next file waited for the member's click";
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible()) << "the last file's end is not left to be read";
    EXPECT_EQ(first->WhereText(), QStringLiteral("已保存到：") + QDir::toNativeSeparators(saveFolder));
    Click(first, "pushButton_true");
    EXPECT_TRUE(PumpUntil([&] { return first.isNull() || !first->isVisible(); }, 5000));
    EXPECT_EQ(qjtest::FileDigest(saveFolder + "/big.bin"), qjtest::FileDigest(QString::fromStdString(big)));
    EXPECT_EQ(qjtest::FileDigest(saveFolder + "/small.bin"), qjtest::FileDigest(QString::fromStdString(small)));
    // The host sees both transfers end.
    EXPECT_TRUE(PumpUntil(
        [&] {
            host.Poll(20);
            return host.Count([](const QJsonObject& e) {
                       return e.value("event") == "file_progress" && e.value("progress").toInt() == 100;
                   }) >= 2;
        },
        20000));
    QFile::remove(saveFolder + "/big.bin");
    QFile::remove(saveFolder + "/small.bin");
}

// The host ends the question this member has not answered: its dialog closes and
// "答题已结束" is said where it was. An end for another question changes nothing.
TEST_F(ViewerSessionTest, TheHostsEndClosesTheOpenAnswerDialog) {
    ProbeProcess host;
    ASSERT_TRUE(StartHost(host, "quiz-end"));
    const uint id = Join(host, QStringLiteral("pupil"));
    ASSERT_NE(id, 0u);
    QPointer<AnswerChoiceDialog> open;
    Script script;
    script.OnWindow<AnswerChoiceDialog>([&](AnswerChoiceDialog* dialog) { open = dialog; });
    ASSERT_TRUE(host.Command({{"cmd", "question"}, {"type", 2}, {"user_ids", QJsonArray{double(id)}},
                              {"question_id", 31}}));
    ASSERT_TRUE(script.WaitFinished(20000));

    const size_t sentAt = host.Events().size();
    ASSERT_TRUE(host.Command({{"cmd", "end_question"}, {"user_ids", QJsonArray{double(id)}}, {"question_id", 30}}));
    ASSERT_TRUE(PumpUntil(
        [&] {
            return !host.WaitEvent([](const QJsonObject& e) { return e.value("cmd") == "end_question"; }, 10, sentAt)
                        .isEmpty();
        },
        10000));
    // A member that joins after the end went out: the member list this program asks the
    // host for names it only in an answer sent after the end, so once the page lists it
    // the end has been handled here.
    sessiontest::ViewerSocket later(port_, QStringLiteral("name=%1").arg(sessiontest::Base64("later")));
    EXPECT_TRUE(PumpUntil(
        [] {
            for (const auto& row : apptest::MemberRows())
                if (row.first == QLatin1String("later"))
                    return true;
            return false;
        },
        MeetingViewer::kUserListPeriodMs + 10000))
        << "the member list never named the member that joined";
    ASSERT_TRUE(qjtest::PumpPosted());
    ASSERT_FALSE(open.isNull()) << "an end for another question closed this one";
    EXPECT_TRUE(open->isVisible());
    const QRect where = open->frameGeometry();

    ASSERT_TRUE(host.Command({{"cmd", "end_question"}, {"user_ids", QJsonArray{double(id)}}, {"question_id", 31}}));
    EXPECT_TRUE(PumpUntil([&] { return open.isNull(); }, 10000)) << "the answer dialog stays after the end";
    QLabel* told = nullptr;
    EXPECT_TRUE(PumpUntil(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->objectName() == QLatin1String("label_question_ended") && widget->isVisible())
                    told = qobject_cast<QLabel*>(widget);
            return told != nullptr;
        },
        5000));
    ASSERT_NE(told, nullptr) << "the member was not told why the question went";
    EXPECT_EQ(told->text(), QStringLiteral("答题已结束"));
    EXPECT_TRUE(where.contains(told->geometry().center()));
    // This member leaves: the host has read everything its connection carried before it
    // tells of the leave, and a command it answers after that has let the answers it
    // passed on come out before. What this program had posted goes out first.
    ASSERT_TRUE(qjtest::PumpPosted());
    ASSERT_TRUE(CloseSessionAndSettle());
    ASSERT_FALSE(WaitHostEvent(host, "left", 10000).isEmpty());
    const size_t askedAt = host.Events().size();
    ASSERT_TRUE(host.Command({{"cmd", "users"}}));
    ASSERT_FALSE(host.WaitEvent([](const QJsonObject& e) { return e.value("cmd") == "users"; }, 10000, askedAt)
                     .isEmpty());
    EXPECT_EQ(host.Count([](const QJsonObject& e) { return e.value("event") == "answer"; }), 0);
}

// A second question while the first one's dialog runs its modal loop: the first
// dialog is withdrawn without being deleted under that loop, and only the
// second question is answered.
TEST_F(ViewerSessionTest, ANewQuestionWithdrawsTheOpenOne) {
    ProbeProcess host;
    ASSERT_TRUE(StartHost(host, "quiz"));
    const uint id = Join(host, QStringLiteral("pupil"));
    ASSERT_NE(id, 0u);
    QPointer<AnswerJudgmentDialog> first;
    Script script;
    script.OnWindow<AnswerJudgmentDialog>([&](AnswerJudgmentDialog* dialog) {
              first = dialog;
              ASSERT_TRUE(host.Command({{"cmd", "question"}, {"type", 2}, {"user_ids", QJsonArray{double(id)}},
                                        {"question_id", 12}}));
          })
        .OnWindow<AnswerChoiceDialog>([&](AnswerChoiceDialog* dialog) {
            EXPECT_TRUE(first.isNull() || !first->isVisible()) << "the first question is still shown";
            Click(dialog, "pushButton_C");
            Click(dialog, "pushButton_submit");
        });
    ASSERT_TRUE(host.Command({{"cmd", "question"}, {"type", 1}, {"user_ids", QJsonArray{double(id)}},
                              {"question_id", 11}}));
    ASSERT_TRUE(script.WaitFinished(20000));
    const QJsonObject answer = WaitHostEvent(host, "answer", 10000);
    ASSERT_FALSE(answer.isEmpty());
    EXPECT_EQ(answer.value("question_id").toInt(), 12);
    EXPECT_EQ(answer.value("answer").toString(), QStringLiteral("C"));
    EXPECT_TRUE(PumpUntil([&] { return first.isNull(); }, 5000)) << "the withdrawn dialog was kept";
    EXPECT_EQ(host.Count([](const QJsonObject& e) { return e.value("event") == "answer"; }), 1);
}

// ---- host side ----

class HostSessionTest : public ::testing::Test {
protected:
    void TearDown() override {
        App().SetHelperFolder(QStringLiteral(QJ_PROGRAM_DIR));
        App().SetSavePath(QString::fromStdString(AppEnvironment::SaveFolder()));
        EXPECT_TRUE(CloseSessionAndSettle());
    }
    // Creates a share of the whole desktop through the source chooser.
    void StartShare(const QString& name) {
        Script script;
        script.OnWindow<PreViewDialog>([](PreViewDialog* picker) { Click(picker, "pushButton_share"); });
        App().CreateShare(name);
        ASSERT_TRUE(script.WaitFinished(10000)) << "no source chooser";
    }
    // Starts a share that the test needs running. On a busy machine a start may take
    // longer than the program allows: it says so, and the share is started again, as a
    // user would; the chooser's title is read on the first try.
    void StartHosting(const QString& name, QString* chooserTitle = nullptr) {
        StartHostingRetrying(name, [chooserTitle](PreViewDialog* picker, size_t attempt) {
            if (chooserTitle && attempt == 0)
                *chooserTitle = picker->findChild<QLabel*>(QStringLiteral("label_preview_title"))->text();
        });
    }
};

TEST_F(HostSessionTest, AStartThatFailsSaysWhereAndItsRetryWorks) {
    // No relay program where the host looks for it.
    App().SetHelperFolder(QString::fromStdString(AppEnvironment::Folder()));
    StartShare(QStringLiteral("broken"));
    LoadingDialog* busy = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            busy = FindVisible<LoadingDialog>();
            return busy && busy->ShowsFailure();
        },
        15000));
    EXPECT_EQ(busy->Text(), QStringLiteral("开启共享失败\n辅助程序没有启动"));
    EXPECT_FALSE(App().IsHosting());
    EXPECT_EQ(CurrentPage(), Page(App().GetMainWindow()->Home()));
    EXPECT_EQ(FindVisible<MessageBoxDialog>(), nullptr) << "the failure is told twice";

    // With the helpers where they belong, 重试 starts the same share.
    App().SetHelperFolder(QStringLiteral(QJ_PROGRAM_DIR));
    ASSERT_TRUE(Click(busy, "pushButton_loading_retry"));
    ASSERT_TRUE(PumpUntil([&] { return App().IsHosting(); }, 60000));
    EXPECT_EQ(App().Session()->ShareName(), QStringLiteral("broken"));
    EXPECT_EQ(CurrentPage(), Page(App().GetMainWindow()->SessionPage()));
    EXPECT_EQ(FindVisible<LoadingDialog>(), nullptr);
}

// Every way a session ends has its words, or none where the user needs none.
TEST_F(HostSessionTest, EveryEndCauseHasItsWords) {
    using Cause = SessionController::EndCause;
    const SessionController& session = *App().Session();
    struct Case {
        Cause cause;
        QString hostText;
        QString words;
    };
    const QString unreachable = QStringLiteral("无法连接共享端！");
    const Case cases[] = {
        {Cause::UserClosed, {}, {}},
        {Cause::Sleep, {}, {}},
        {Cause::JoinCancelled, {}, {}},
        {Cause::StartFailed, {}, SessionScreens::StepFailure(session.StalledStep())},
        {Cause::JoinFailed, QStringLiteral("名字不合适"), QStringLiteral("名字不合适")},
        {Cause::Locked, QStringLiteral("共享已锁定"), QStringLiteral("共享已锁定")},
        {Cause::Locked, {}, unreachable},
        {Cause::Full, QStringLiteral("共享人数已满"), QStringLiteral("共享人数已满")},
        {Cause::Refused, {}, unreachable},
        {Cause::Refused, QStringLiteral("不再接受"), QStringLiteral("不再接受")},
        {Cause::ShareEnded, {}, QStringLiteral("共享已结束")},
        {Cause::Removed, {}, QStringLiteral("你已被移出共享")},
        {Cause::Unreachable, {}, unreachable},
        {Cause::RelayLost, {}, QStringLiteral("共享已停止\n辅助程序意外退出：\nrelaycast_win")},
        {Cause::FileServerLost, {}, QStringLiteral("共享已停止\n辅助程序意外退出：\nfilehost_win")},
        {Cause::HostFailed, {}, QStringLiteral("共享已停止\n共享服务意外结束")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionScreens::Words(session, c.cause, c.hostText), c.words) << SessionController::CauseName(c.cause);
    // A start names the step it stopped at.
    EXPECT_EQ(SessionScreens::StepFailure(0), QStringLiteral("开启共享失败\n辅助程序没有启动"));
    EXPECT_EQ(SessionScreens::StepFailure(2), QStringLiteral("开启共享失败\n中转服务没有应答推流"));
    EXPECT_EQ(SessionScreens::StepText(1), QStringLiteral("正在等待中转服务就绪…（2/4）"));
}

TEST_F(HostSessionTest, RecordingIsNamedByTheClockAndAnUnwritableFolderIsReported) {
    ASSERT_NO_FATAL_FAILURE(StartHosting(QStringLiteral("recording")));
    EXPECT_EQ(CurrentPage(), Page(App().GetMainWindow()->SessionPage()));

    // A folder that does not exist cannot take the recording.
    App().SetSavePath(QString::fromStdString(AppEnvironment::Folder() + "/missing/"));
    QString message;
    Script script;
    script.OnMessage(&message);
    App().StartRecord();
    // The notice waits to be read without holding the caller in a loop of its own: a
    // failure comes from the host's thread at any moment.
    EXPECT_FALSE(script.Finished()) << "the failure notice ran a modal loop under the caller";
    ASSERT_TRUE(script.WaitFinished(5000));
    EXPECT_EQ(message, QStringLiteral("录制失败：输出目录不存在或无法写入"));

    // A folder ending in "/" gets no second one; the file is named by the clock. A
    // recording takes its size from the pictures, so it starts once the first is captured,
    // as a user's would (a busy machine may take a while to capture it).
    ViewWidget* page = App().GetMainWindow()->SessionPage();
    ASSERT_TRUE(PumpUntil([] { return App().Host() && App().Host()->HasPicture(); }, 30000)) << "no picture was captured";
    const QString folder = QString::fromStdString(AppEnvironment::SaveFolder() + "/rec");
    ASSERT_TRUE(QDir().mkpath(folder));
    App().SetSavePath(folder + QLatin1Char('/'));
    apptest::MessageCatcher told;
    App().StartRecord();
    ASSERT_TRUE(PumpUntil([&] { return page->RecordStatus()->Recording() || told.texts.size() > 1; }, 20000))
        << "the recording neither started nor failed";
    // The share has no sound: the one question asked is which sound to record, and
    // closing it records none. A failed folder asked nothing before it.
    ASSERT_EQ(told.texts.size(), 1u) << told.texts.back().toStdString();
    EXPECT_TRUE(told.texts[0].startsWith(QStringLiteral("共享不含声音"))) << told.texts[0].toStdString();
    const auto* indicator = page->RecordStatus()->findChild<QLabel*>(QStringLiteral("label_record_time"));
    ASSERT_NE(indicator, nullptr);
    EXPECT_TRUE(indicator->text().startsWith(QStringLiteral("录制中 · 无声音"))) << indicator->text().toStdString();
    App().StopRecord();
    ASSERT_TRUE(PumpUntil([page] { return !page->RecordStatus()->SavedPath().isEmpty(); }, 20000))
        << "the recording was not saved";
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(QFileInfo(page->RecordStatus()->SavedPath()).fileName(), files[0]);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}_\\d{2}_\\d{2}_\\d{6}\\.mp4$")).match(files[0]).hasMatch())
        << files[0].toStdString();
    // Only the recording is left: the folder probe cleans up after itself.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A member asks to show its phone here: accepted, the phone's servers start on a
// port of 20000-20999 that the member is told. Asked again while the window still
// waits for the phone, the host is asked again and a new window takes the waiting
// one's place; asked again while the phone shows, the member is turned down at once,
// without a dialog, and the phone keeps its window. Closed, the window goes with its
// servers; refused, the member hears so.
// The chooser says what it is for: creating a share, or changing the source
// of the running one.
TEST_F(HostSessionTest, TheChooserOfARunningShareSaysTheSourceIsChanged) {
    QString titleAtStart, titleAtChange;
    ASSERT_NO_FATAL_FAILURE(StartHosting(QStringLiteral("source"), &titleAtStart));
    EXPECT_EQ(titleAtStart, QStringLiteral("创建共享"));

    Script change;
    change.OnWindow<PreViewDialog>([&titleAtChange](PreViewDialog* picker) {
        titleAtChange = picker->findChild<QLabel*>(QStringLiteral("label_preview_title"))->text();
        Click(picker, "pushButton_cancel");
    });
    App().ChangeShareSource();
    ASSERT_TRUE(change.WaitFinished(10000));
    EXPECT_EQ(titleAtChange, QStringLiteral("切换共享内容"));
    EXPECT_TRUE(App().IsHosting());
}

TEST_F(HostSessionTest, AMirrorRequestStartsThePhonesWindowOrIsRefused) {
    ASSERT_NO_FATAL_FAILURE(StartHosting(QStringLiteral("mirroring")));
    sessiontest::ViewerSocket member(App().Host()->Port(),
                                     QStringLiteral("name=%1&mobile=true").arg(sessiontest::Base64("phone A")));
    ASSERT_TRUE(member.WaitAdmitted());

    auto answer = [&] {
        sessiontest::ViewerEnvelope envelope;
        EXPECT_TRUE(member.TakeMessage(MeetingProtocol::kMirror, &envelope, 10000));
        return envelope.data.toObject();
    };
    auto request = [&](const char* button) {
        QString shown;
        Script script;
        script.OnWindow<RequestMirrorDialog>([&shown, button](RequestMirrorDialog* dialog) {
            shown = dialog->findChild<QLabel*>(QStringLiteral("label_text"))->text();
            Click(dialog, button);
        });
        member.SendMessage(MeetingProtocol::kMirror, QJsonObject());
        EXPECT_TRUE(script.WaitFinished(10000)) << "no request dialog";
        EXPECT_EQ(shown, QStringLiteral("phone A发来投屏申请"));
        return answer();
    };
    auto windowOfMember = [] {
        MirrorWidget* found = nullptr;
        for (uint candidate = 1; candidate < 100 && !found; ++candidate)
            found = App().MirrorWindow(candidate);
        return found;
    };

    const QJsonObject accepted = request("pushButton_ok");
    EXPECT_EQ(accepted.value("result").toInt(), 1);
    EXPECT_GE(accepted.value("port").toInt(), MirrorWidget::kFirstPort);
    EXPECT_LE(accepted.value("port").toInt(), MirrorWidget::kLastPort);
    QPointer<MirrorWidget> waiting(windowOfMember());
    ASSERT_FALSE(waiting.isNull());
    const uint id = waiting->UserId();
    EXPECT_FALSE(waiting->isVisible()) << "the window shows before the phone's first picture";

    const QJsonObject again = request("pushButton_ok");
    EXPECT_EQ(again.value("result").toInt(), 1);
    EXPECT_TRUE(waiting.isNull()) << "the window that waited for the phone was kept";
    QPointer<MirrorWidget> window(App().MirrorWindow(id));
    ASSERT_FALSE(window.isNull());

    // The phone reaches the port it was told last; its first picture shows the window.
    mirrortest::ScriptedPhone phone;
    ASSERT_TRUE(phone.ConnectCommand(quint16(again.value("port").toInt())));
    ASSERT_TRUE(phone.RequestConnect("SN-A", "phone A"));
    ASSERT_TRUE(phone.ConnectMedia(phone.session.port));
    ASSERT_TRUE(phone.SendKey(phone.session.key));
    ASSERT_TRUE(phone.SendMedia(mirrortest::QuadrantPhone().NextFrame(true), true));
    ASSERT_TRUE(PumpUntil([&] { return window && window->isVisible(); }, 5000)) << "the phone's picture never showed";

    {
        bool asked = false;
        Script turnDown;  // a dialog that should not come is answered, so the test goes on
        turnDown.OnWindow<RequestMirrorDialog>([&asked](RequestMirrorDialog* dialog) {
            asked = true;
            Click(dialog, "pushButton_cancel");
        });
        member.SendMessage(MeetingProtocol::kMirror, QJsonObject());
        EXPECT_EQ(answer().value("result").toInt(), 2);
        EXPECT_FALSE(asked) << "the host was asked about a phone already shown";
    }
    ASSERT_FALSE(window.isNull()) << "the shown phone lost its window";
    EXPECT_EQ(App().MirrorWindow(id), window.data());
    EXPECT_TRUE(window->isVisible());

    window->close();
    EXPECT_TRUE(PumpUntil([&] { return App().MirrorWindow(id) == nullptr; }, 3000));
    EXPECT_TRUE(phone.command.WaitClosed(3000)) << "the closed window's servers still serve the phone";

    const QJsonObject refused = request("pushButton_cancel");
    EXPECT_EQ(refused.value("result").toInt(), 2);
    EXPECT_EQ(App().MirrorWindow(id), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new AppEnvironment());
    return RUN_ALL_TESTS();
}

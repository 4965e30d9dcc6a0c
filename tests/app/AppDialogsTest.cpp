// The dialogs of a session live and die with it, on the application object against
// real sessions on loopback, driven at the windows by X input:
// - as a host, with members on real WebSockets and a scripted phone: an open question
//   that the share's end (logind's about-to-sleep signal on a private bus) overtakes
//   keeps its answers in the result file; the question set-up and a mirror request
//   close with the share; a member who leaves takes its phone's window and its
//   waiting request along;
// - as a viewer of a scripted host: a question of no known kind leaves the open one
//   alone, a new question takes the open one's place together with the note it
//   showed, and a flood of questions leaves one dialog and a viewer that still answers.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTextEdit>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "AnswerChoiceDialog.h"
#include "AnswerCompletionDialog.h"
#include "AnswerDialog.h"
#include "AnswerJudgmentDialog.h"
#include "AppTestEnv.h"
#include "CensusAnswerDialog.h"
#include "MainWindow.h"
#include "MeetingHost.h"
#include "MeetingProtocol.h"
#include "MessageBoxDialog.h"
#include "MirrorWidget.h"
#include "PhonePictures.h"
#include "PreViewDialog.h"
#include "QuestionTypeDialog.h"
#include "RequestMirrorDialog.h"
#include "ScriptedHost.h"
#include "ScriptedPhone.h"
#include "ViewWidget.h"
#include "ViewerSocket.h"
#include "XDoTool.h"

namespace {

using apptest::App;
using apptest::JoinAndSettle;
using apptest::MemberRows;
using apptest::CloseSessionAndSettle;
using apptest::AppEnvironment;
using apptest::Click;
using apptest::FindVisible;
using apptest::PumpUntil;
using apptest::Script;

apptest::PrivateSystemBus* g_systemBus = nullptr;

// ---- acting as a user does: X input at the windows ----

// Clicks a button of a shown window with the pointer.
bool ClickByX(QWidget* root, const char* objectName) {
    auto* button = root ? root->findChild<QPushButton*>(QString::fromLatin1(objectName)) : nullptr;
    if (!button || !button->isVisible() || !qjtest::Settled(button->window()))
        return false;
    return qjtest::ClickAt(qjtest::CentreOf(button));
}

// Clicks into a text field of a shown window and types (ASCII) text.
bool TypeByX(QWidget* root, const char* objectName, const QString& text) {
    auto* field = root ? root->findChild<QWidget*>(QString::fromLatin1(objectName)) : nullptr;
    if (!field || !field->isVisible() || !qjtest::Settled(field->window()))
        return false;
    return qjtest::ClickAt(qjtest::CentreOf(field)) && qjtest::XDo({"type", "--delay", "20", text});
}

template <typename T>
int LiveCount() {
    int count = 0;
    for (QWidget* widget : QApplication::allWidgets())
        count += qobject_cast<T*>(widget) != nullptr;
    return count;
}

// The visible message box that shows text, or null.
MessageBoxDialog* VisibleNote(const QString& text) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<MessageBoxDialog*>(widget);
        if (box && box->isVisible() && apptest::MessageOf(box) == text)
            return box;
    }
    return nullptr;
}

uint MemberId(const QString& name) {
    for (const auto& row : MemberRows()) {
        if (row.first == name && row.second != 0)
            return row.second;
    }
    return 0;
}

// ---- host side ----

class HostDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        logind_ = new apptest::SystemBusStandIn;
        if (!logind_->Start() || !logind_->Run("own org.freedesktop.login1"))
            logindMissing_ = true;
    }
    static void TearDownTestSuite() {
        delete logind_;
        logind_ = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(logindMissing_) << "the stand-in for logind did not start"; }
    void TearDown() override {
        EXPECT_TRUE(CloseSessionAndSettle());
        // Whatever an old build left open is closed, so the next test starts clean.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                dialog->reject();
        }
        QCoreApplication::processEvents();
    }

    // Shares the whole desktop. A machine with every core busy can take longer than the
    // 5 s a share has to start; the user is told so and tries again.
    void StartShare(const QString& name) {
        for (int attempt = 0; attempt < 3 && !App().IsHosting(); ++attempt) {
            Script script;
            script.OnWindow<PreViewDialog>([](PreViewDialog* picker) { Click(picker, "pushButton_share"); })
                .Then([] {
                    if (App().IsHosting())
                        return true;
                    auto* failed = FindVisible<MessageBoxDialog>();
                    return failed && Click(failed, "pushButton_ok");
                });
            App().CreateShare(name);
            ASSERT_TRUE(script.WaitFinished(30000)) << "no source chooser, or the start never ended";
        }
        ASSERT_TRUE(App().IsHosting()) << "the share did not start";
    }

    // A member on a real WebSocket, admitted and listed on the session page.
    std::unique_ptr<sessiontest::ViewerSocket> Member(const QString& name, bool mobile, uint* id) {
        QString query = QStringLiteral("name=%1").arg(sessiontest::Base64(name.toUtf8().toStdString()));
        if (mobile)
            query += QStringLiteral("&mobile=true");
        auto member = std::make_unique<sessiontest::ViewerSocket>(App().Host()->Port(), query);
        EXPECT_TRUE(member->WaitAdmitted());
        EXPECT_TRUE(PumpUntil([&] { return MemberId(name) != 0; }, 5000)) << name.toStdString() << " is not listed";
        *id = MemberId(name);
        return member;
    }

    // The machine is about to sleep, as logind says it.
    void Sleep() {
        ASSERT_TRUE(logind_->Run("sleep true"));
        ASSERT_TRUE(PumpUntil([] { return !App().IsHosting(); }, 5000)) << "the share outlived the sleep signal";
        ASSERT_TRUE(logind_->Run("sleep false"));
    }

    static inline apptest::SystemBusStandIn* logind_ = nullptr;
    static inline bool logindMissing_ = false;
};

// The host asks two members; one answers; the machine goes to sleep with the
// question still open. The census writes what it has, as "结束统计" would, and goes.
TEST_F(HostDialogsTest, AQuestionOvertakenByTheShareEndKeepsItsAnswers) {
    StartShare(QStringLiteral("question-end"));
    uint amyId = 0, benId = 0;
    auto amy = Member(QStringLiteral("Amy"), false, &amyId);
    auto ben = Member(QStringLiteral("Ben"), false, &benId);
    const std::vector<MeetingUser> asked{{"Amy", amyId, false}, {"Ben", benId, false}};

    QPointer<CensusAnswerDialog> census;
    QString resultPath;
    QString questionTitle;
    bool censusAfterEnd = false;
    Script script;
    script.Then([] {
              auto* setUp = FindVisible<QuestionTypeDialog>();
              return setUp && TypeByX(setUp, "lineEdit", QStringLiteral("QEnd")) &&
                     TypeByX(setUp, "lineEdit_answer", QStringLiteral("b")) && ClickByX(setUp, "pushButton_choice");
          })
        .Then([&] {
            census = FindVisible<CensusAnswerDialog>();
            return !census.isNull();
        })
        .Then([&] {
            sessiontest::ViewerEnvelope question;
            if (!amy->TakeMessage(MeetingProtocol::kChoiceQuestion, &question, 10))
                return false;
            const QJsonObject q = question.data.toObject();
            questionTitle = q.value("title").toString();
            amy->SendMessage(MeetingProtocol::kChoiceQuestion,
                             {{"id", q.value("id")}, {"answer", "B"}, {"type", q.value("type")}});
            return true;
        })
        .Then([&] { return census && !census->Entries().empty() && census->Entries()[0].answer == "B"; })
        .Then([&] {
            Sleep();
            censusAfterEnd = census && census->isVisible();
            if (census)
                resultPath = census->ResultPath();
            // An old build keeps the census open: it is closed here so the test goes on.
            if (census && census->isVisible())
                census->reject();
            return true;
        });
    App().StartQuestion(asked);
    ASSERT_TRUE(script.WaitFinished(30000));

    EXPECT_FALSE(censusAfterEnd) << "the census outlived its share";
    EXPECT_TRUE(PumpUntil([&] { return census.isNull(); }, 5000)) << "the census was kept";
    // Named by the time it was asked and the question's text.
    const QDir save(QString::fromStdString(AppEnvironment::SaveFolder()));
    const QStringList written = save.entryList({QStringLiteral("* QEnd.txt")}, QDir::Files);
    ASSERT_EQ(written.size(), 1) << "no result file: the answers were lost";
    QFile file(save.filePath(written.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // What was asked and the answer the teacher marked come first.
    EXPECT_EQ(questionTitle, QStringLiteral("QEnd"));
    EXPECT_EQ(file.readAll(), QByteArray("问题\tQEnd\r\n题型\t选择题\r\n正确答案\tB\r\n\r\nAmy\tB\r\nBen\t未作答\r\n"));
    file.remove();
}

// "结束统计" ends the question for the members asked, and only for them; a census closed
// before its stop ends its question too, since nobody takes those answers any more.
TEST_F(HostDialogsTest, TheQuestionsEndReachesTheMembersAsked) {
    // The members here never play; they keep their places for the test's two questions.
    struct PlayGrace {
        PlayGrace() { setenv("QJ_TEST_PLAY_GRACE_MS", "300000", 1); }
        ~PlayGrace() { unsetenv("QJ_TEST_PLAY_GRACE_MS"); }
    } grace;
    StartShare(QStringLiteral("question-stop"));
    uint amyId = 0, benId = 0, cidId = 0;
    auto amy = Member(QStringLiteral("Amy"), false, &amyId);
    auto ben = Member(QStringLiteral("Ben"), false, &benId);
    auto cid = Member(QStringLiteral("Cid"), false, &cidId);
    const std::vector<MeetingUser> asked{{"Amy", amyId, false}, {"Ben", benId, false}};
    for (const char* ending : {"pushButton_stopAnswer", "pushButton_census_answer_close"}) {
        SCOPED_TRACE(ending);
        QString questionId;
        Script script;
        script.Then([] {
                  auto* setUp = FindVisible<QuestionTypeDialog>();
                  return setUp && TypeByX(setUp, "lineEdit", QStringLiteral("Q?")) &&
                         ClickByX(setUp, "pushButton_true_or_false");
              })
            .Then([&] {
                sessiontest::ViewerEnvelope question;
                if (!amy->TakeMessage(MeetingProtocol::kChoiceQuestion, &question, 10))
                    return false;
                questionId = question.data.toObject().value("id").toString();
                return true;
            })
            .Then([&] {
                auto* census = FindVisible<CensusAnswerDialog>();
                return census && ClickByX(census, ending);
            });
        App().StartQuestion(asked);
        ASSERT_TRUE(script.WaitFinished(30000));
        for (sessiontest::ViewerSocket* member : {amy.get(), ben.get()}) {
            sessiontest::ViewerEnvelope end;
            ASSERT_TRUE(member->TakeMessage(MeetingProtocol::kQuestionEnd, &end, 10000)) << "not told of the end";
            EXPECT_EQ(end.data.toObject().value("id").toString(), questionId);
        }
        // Once only, and not to the member who was not asked: the end has gone out, and
        // a round trip on each connection brings whatever else was queued with it.
        for (sessiontest::ViewerSocket* member : {amy.get(), cid.get()})
            ASSERT_TRUE(member->RoundTrip());
        EXPECT_EQ(amy->CountOf(MeetingProtocol::kQuestionEnd), 0);
        EXPECT_EQ(cid->CountOf(MeetingProtocol::kQuestionEnd), 0);
        EXPECT_EQ(cid->CountOf(MeetingProtocol::kChoiceQuestion), 0);
        if (auto* census = FindVisible<CensusAnswerDialog>())
            census->reject();
        ASSERT_TRUE(PumpUntil([] { return FindVisible<CensusAnswerDialog>() == nullptr; }, 5000));
    }
}

// A window of the share's that is open when the share ends goes with it, and what a
// user does in it afterwards, had it stayed, opens nothing.
struct OpenAtTheEnd {
    const char* name;
    // Opens it, with Amy (a member with a phone) in the share.
    std::function<void(uint amyId, sessiontest::ViewerSocket& amy)> open;
    std::function<QWidget*()> shown;
    // How long it may take to go once the share has ended.
    int goesWithinMs;
    // What a user does in it after the end, had it stayed.
    std::function<void(QWidget*)> useLate;
    // A window that use would open (null when none).
    std::function<QDialog*()> openedLate;
    // How many of its widgets live on (null when there is nothing to count).
    std::function<int()> leftBehind;
};

class ShareEndTest : public HostDialogsTest, public ::testing::WithParamInterface<OpenAtTheEnd> {};

TEST_P(ShareEndTest, AWindowOpenAtTheEndGoesWithTheShareAndNothingOfItActsAfterwards) {
    const OpenAtTheEnd& c = GetParam();
    StartShare(QString::fromLatin1(c.name));
    uint amyId = 0;
    auto amy = Member(QStringLiteral("Amy"), true, &amyId);

    bool outlived = false, usedLate = false, openedAfterEnd = false;
    Script script;
    script.Then([&] { return c.shown() != nullptr; })
        .Then([&] {
            Sleep();
            outlived = !PumpUntil([&] { return c.shown() == nullptr; }, c.goesWithinMs);
            // What an old build allowed.
            if (QWidget* window = c.shown()) {
                usedLate = true;
                c.useLate(window);
            }
            return true;
        })
        .Then([&] {
            // Only a late use can have opened anything: it would have done so at once.
            if (usedLate && c.openedLate)
                PumpUntil([&] { return c.openedLate() != nullptr; }, 2000);
            if (QDialog* opened = c.openedLate ? c.openedLate() : nullptr) {
                openedAfterEnd = true;
                opened->reject();
            }
            return true;
        });
    c.open(amyId, *amy);
    ASSERT_TRUE(script.WaitFinished(20000));
    EXPECT_FALSE(outlived) << c.name << " outlived its share";
    EXPECT_FALSE(openedAfterEnd) << "it opened another window with no share";
    if (c.leftBehind)
        EXPECT_TRUE(PumpUntil([&] { return c.leftBehind() == 0; }, 5000)) << "something of it lives on";
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ShareEndTest,
    ::testing::Values(
        OpenAtTheEnd{"question-set-up",
                     [](uint amyId, sessiontest::ViewerSocket&) { App().StartQuestion({{"Amy", amyId, false}}); },
                     [] { return static_cast<QWidget*>(FindVisible<QuestionTypeDialog>()); }, 0,
                     [](QWidget* setUp) {
                         // A type chosen after the end opened a census.
                         setUp->findChild<QLineEdit*>(QStringLiteral("lineEdit"))->setText(QStringLiteral("late"));
                         Click(setUp, "pushButton_true_or_false");
                     },
                     [] { return static_cast<QDialog*>(FindVisible<CensusAnswerDialog>()); },
                     [] { return LiveCount<QuestionTypeDialog>(); }},
        OpenAtTheEnd{"mirror-request",
                     [](uint, sessiontest::ViewerSocket& amy) {
                         amy.SendMessage(MeetingProtocol::kMirror, QJsonObject());
                     },
                     [] { return static_cast<QWidget*>(FindVisible<RequestMirrorDialog>()); }, 2000,
                     [](QWidget* request) { Click(request, "pushButton_ok"); }, nullptr,
                     [] { return LiveCount<RequestMirrorDialog>() + LiveCount<MirrorWidget>(); }},
        OpenAtTheEnd{"file-choice",
                     [](uint amyId, sessiontest::ViewerSocket&) { App().SendFileToUsers({{"Amy", amyId, true}}); },
                     [] { return static_cast<QWidget*>(FindVisible<QFileDialog>()); }, 2000,
                     [](QWidget* chooser) { static_cast<QFileDialog*>(chooser)->reject(); }, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<OpenAtTheEnd>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            if (*p != '-')
                name += *p;
        return name;
    });

// A member shows its phone here and leaves: the phone's window and servers go with
// it. Another member asks and leaves before the host answers: the request goes, no
// window waits for a phone, and the next member can ask at once.
TEST_F(HostDialogsTest, AMemberWhoLeavesTakesItsPhoneAndItsRequestAlong) {
    StartShare(QStringLiteral("phones"));
    uint amyId = 0;
    auto amy = Member(QStringLiteral("Amy"), true, &amyId);
    auto ask = [](sessiontest::ViewerSocket& member) { member.SendMessage(MeetingProtocol::kMirror, QJsonObject()); };

    // Amy's phone shows.
    {
        Script agree;
        agree.Then([] {
            auto* request = FindVisible<RequestMirrorDialog>();
            return request && ClickByX(request, "pushButton_ok");
        });
        ask(*amy);
        ASSERT_TRUE(agree.WaitFinished(15000)) << "no request dialog";
    }
    sessiontest::ViewerEnvelope reply;
    ASSERT_TRUE(amy->TakeMessage(MeetingProtocol::kMirror, &reply, 10000));
    ASSERT_EQ(reply.data.toObject().value("result").toInt(), 1);
    QPointer<MirrorWidget> window(App().MirrorWindow(amyId));
    ASSERT_FALSE(window.isNull());
    mirrortest::ScriptedPhone phone;
    ASSERT_TRUE(phone.ConnectCommand(quint16(reply.data.toObject().value("port").toInt())));
    ASSERT_TRUE(phone.RequestConnect("SN-A", "phone A"));
    ASSERT_TRUE(phone.ConnectMedia(phone.session.port));
    ASSERT_TRUE(phone.SendKey(phone.session.key));
    ASSERT_TRUE(phone.SendMedia(mirrortest::QuadrantPhone().NextFrame(true), true));
    ASSERT_TRUE(PumpUntil([&] { return window && window->isVisible(); }, 5000)) << "the phone's picture never showed";
    qjtest::Snapshot(QStringLiteral("app-dialogs-phone-shown"));

    amy->Close();
    EXPECT_TRUE(PumpUntil([&] { return window.isNull(); }, 5000)) << "the phone of a member who left stays on screen";
    EXPECT_EQ(App().MirrorWindow(amyId), nullptr);
    EXPECT_TRUE(phone.command.WaitClosed(3000)) << "the servers of a member who left still serve its phone";

    // Ben asks and leaves while the host still decides.
    uint benId = 0, carlId = 0;
    auto ben = Member(QStringLiteral("Ben"), true, &benId);
    auto carl = Member(QStringLiteral("Carl"), true, &carlId);
    QPointer<RequestMirrorDialog> request;
    {
        Script shown;
        shown.Then([&] {
            request = FindVisible<RequestMirrorDialog>();
            return !request.isNull();
        });
        ask(*ben);
        ASSERT_TRUE(shown.WaitFinished(15000));
    }
    ben->Close();
    const bool withdrawn = PumpUntil([&] { return request.isNull() || !request->isVisible(); }, 3000);
    EXPECT_TRUE(withdrawn) << "the request of a member who left is still asked";
    if (!withdrawn) {
        // The host agrees to a member who is gone.
        Script agree;
        agree.Then([&] { return !request || Click(request, "pushButton_ok"); });
        ASSERT_TRUE(agree.WaitFinished(5000));
    }
    // A window would be made by a call the answer queued.
    QCoreApplication::processEvents();
    EXPECT_EQ(App().MirrorWindow(benId), nullptr) << "a window waits for the phone of a member who left";
    EXPECT_EQ(LiveCount<MirrorWidget>(), 0);

    // Carl's request is the host's to answer at once, not "busy".
    bool asked = false;
    Script refuse;
    refuse.Then([&] {
        auto* dialog = FindVisible<RequestMirrorDialog>();
        if (!dialog)
            return false;
        asked = true;
        return ClickByX(dialog, "pushButton_cancel");
    });
    ask(*carl);
    EXPECT_TRUE(refuse.WaitFinished(10000));
    EXPECT_TRUE(asked);
    ASSERT_TRUE(carl->TakeMessage(MeetingProtocol::kMirror, &reply, 10000));
    EXPECT_EQ(reply.data.toObject().value("result").toInt(), 2);
}

// ---- viewer side ----

QString Question(int type, const QString& id) {
    return viewertest::ScriptedHost::Message(MeetingProtocol::kChoiceQuestion,
                                             {{"id", id}, {"type", type}, {"answer", ""}});
}

// The answers the scripted host received: (id, answer).
std::vector<std::pair<QString, QString>> Answers(const viewertest::ScriptedHost& host) {
    std::vector<std::pair<QString, QString>> answers;
    for (const QString& text : host.Received()) {
        const QJsonObject envelope = viewertest::ScriptedHost::Envelope(text);
        if (envelope.value("type").toInt() != MeetingProtocol::kChoiceQuestion)
            continue;
        const QJsonObject data = QJsonDocument::fromJson(envelope.value("data").toString().toUtf8()).object();
        answers.emplace_back(data.value("id").toString(), data.value("answer").toString());
    }
    return answers;
}

class ViewerDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        App().CloseSession();
        JoinAndSettle(QStringLiteral("127.0.0.1"), host_.Port(), QStringLiteral("pupil"));
        ASSERT_TRUE(App().IsViewing());
    }
    void TearDown() override {
        EXPECT_TRUE(CloseSessionAndSettle());
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                dialog->reject();
        }
        QCoreApplication::processEvents();
    }

    // Asks until a dialog of type T shows (a viewer takes only so many questions at a
    // time; an earlier test may have used them up).
    template <typename T>
    T* AskUntilShown(int type, const QString& id, int timeoutMs = 15000) {
        T* shown = nullptr;
        QElapsedTimer sinceAsked;
        PumpUntil(
            [&] {
                shown = FindVisible<T>();
                if (shown)
                    return true;
                if (!sinceAsked.isValid() || sinceAsked.elapsed() > 700) {
                    host_.Send(Question(type, id));
                    sinceAsked.start();
                }
                return false;
            },
            timeoutMs);
        return shown;
    }

    // Sends a member list naming marker and waits until the session page shows it: every
    // message sent before has been handled by then.
    bool Handled(const QString& marker) {
        host_.Send(viewertest::ScriptedHost::Message(MeetingProtocol::kUserList,
                                                     {{"list", QJsonArray{marker}}, {"mobile", QJsonArray{false}}}));
        return PumpUntil(
            [&] {
                for (const auto& row : MemberRows()) {
                    if (row.first == marker)
                        return true;
                }
                return false;
            },
            60000);
    }

    viewertest::ScriptedHost host_;
};

// Messages that say "question" but name no kind this program knows change nothing:
// the open question stays and is answered.
TEST_F(ViewerDialogsTest, AQuestionOfNoKnownKindLeavesTheOpenOneAlone) {
    QPointer<AnswerJudgmentDialog> open(AskUntilShown<AnswerJudgmentDialog>(1, QStringLiteral("k1")));
    ASSERT_FALSE(open.isNull());
    int sent = 0;
    for (int type : {0, 4, -1, 99, 2147483647}) {
        host_.Send(Question(type, QStringLiteral("odd%1").arg(++sent)));
    }
    ASSERT_TRUE(Handled(QStringLiteral("after-odd")));
    ASSERT_FALSE(open.isNull()) << "a message of no known kind withdrew the open question";
    EXPECT_TRUE(open->isVisible());
    EXPECT_EQ(LiveCount<AnswerDialog>(), 1);
    ASSERT_TRUE(ClickByX(open, "pushButton_Wrong"));
    ASSERT_TRUE(ClickByX(open, "pushButton_submit"));
    ASSERT_TRUE(PumpUntil([&] { return !Answers(host_).empty(); }, 5000));
    EXPECT_EQ(Answers(host_), (std::vector<std::pair<QString, QString>>{{"k1", QString::fromUtf8("错误")}}));
}

// The member pressed "提交" without a choice and reads the note; a new question comes.
// The old question goes with its note, and the new one is answered.
TEST_F(ViewerDialogsTest, ANewQuestionTakesTheOpenOnesPlaceWithItsNote) {
    QPointer<AnswerJudgmentDialog> first(AskUntilShown<AnswerJudgmentDialog>(1, QStringLiteral("n1")));
    ASSERT_FALSE(first.isNull());
    ASSERT_TRUE(ClickByX(first, "pushButton_submit"));
    QPointer<MessageBoxDialog> note;
    ASSERT_TRUE(PumpUntil([&] { return (note = VisibleNote(QStringLiteral("请选择一个选项"))) != nullptr; }, 5000));
    qjtest::Snapshot(QStringLiteral("app-dialogs-answer-note"));

    auto* second = AskUntilShown<AnswerChoiceDialog>(2, QStringLiteral("n2"));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first.isNull()) << "the withdrawn question's dialog is kept";
    EXPECT_TRUE(note.isNull() || !note->isVisible()) << "the withdrawn question's note is still shown";
    EXPECT_EQ(LiveCount<AnswerDialog>(), 1);
    ASSERT_TRUE(ClickByX(second, "pushButton_B"));
    ASSERT_TRUE(ClickByX(second, "pushButton_submit"));
    ASSERT_TRUE(PumpUntil([&] { return !Answers(host_).empty(); }, 5000));
    EXPECT_EQ(Answers(host_), (std::vector<std::pair<QString, QString>>{{"n2", "B"}}));
    // An old build kept the note open; it is closed here so the test goes on.
    if (note && note->isVisible())
        Click(note, "pushButton_ok");
}

// The host ends the share while a question is open: the dialog goes, and its
// answer never leaves.
TEST_F(ViewerDialogsTest, TheAnswerDialogClosesWithTheShare) {
    QPointer<AnswerCompletionDialog> open(AskUntilShown<AnswerCompletionDialog>(3, QStringLiteral("e1")));
    ASSERT_FALSE(open.isNull());
    // Back home, the member is told that the share ended.
    QString told;
    Script script;
    script.OnMessage(&told);
    host_.Close(MeetingProtocol::kCloseEnded);
    ASSERT_TRUE(PumpUntil([] { return !App().IsViewing(); }, 10000));
    EXPECT_TRUE(PumpUntil([&] { return open.isNull(); }, 3000)) << "the answer dialog outlived its share";
    EXPECT_EQ(LiveCount<AnswerDialog>(), 0);
    EXPECT_TRUE(script.WaitFinished(5000));
    EXPECT_EQ(told, QStringLiteral("共享已结束"));
}

// A host sends question after question, far faster than anyone answers. The viewer
// shows one dialog at a time, opens no loop inside another, drops what comes beyond a
// sane pace and still answers the host's next question.
TEST_F(ViewerDialogsTest, AQuestionFloodLeavesOneDialogAndAViewerThatStillAnswers) {
    constexpr int kFlood = 10000;
    int most = 0;
    int shown = 0;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { most = std::max(most, LiveCount<AnswerDialog>()); });
    sample.start(2);
    struct ShowCounter : QObject {
        int* shown;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && qobject_cast<AnswerDialog*>(watched))
                ++*shown;
            return false;
        }
    } counter;
    counter.shown = &shown;
    qApp->installEventFilter(&counter);

    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= kFlood; ++i)
        host_.Send(Question(1 + i % 2, QStringLiteral("f%1").arg(i)));
    ASSERT_TRUE(Handled(QStringLiteral("after-flood"))) << "the flood was not handled";
    const qint64 floodMs = clock.elapsed();
    most = std::max(most, LiveCount<AnswerDialog>());
    qApp->removeEventFilter(&counter);
    sample.stop();

    EXPECT_LE(most, 1) << "answer dialogs alive at once";
    // A teacher cannot ask faster than a handful at once and one every few seconds.
    EXPECT_LE(shown, 5 + int(floodMs / 2000) + 1) << "questions shown in " << floodMs << " ms";
    std::cout << "flood of " << kFlood << " questions handled in " << floodMs << " ms; " << shown
              << " shown, at most " << most << " dialog alive at once" << std::endl;

    // The host's next real question is answered.
    auto* last = AskUntilShown<AnswerCompletionDialog>(3, QStringLiteral("last"), 30000);
    ASSERT_NE(last, nullptr) << "the viewer no longer takes questions";
    EXPECT_EQ(LiveCount<AnswerDialog>(), 1);
    ASSERT_TRUE(TypeByX(last, "textEdit_answer", QStringLiteral("still here")));
    ASSERT_TRUE(ClickByX(last, "pushButton_submit"));
    ASSERT_TRUE(PumpUntil([&] { return !Answers(host_).empty(); }, 5000));
    EXPECT_EQ(Answers(host_), (std::vector<std::pair<QString, QString>>{{"last", "still here"}}));
    EXPECT_TRUE(PumpUntil([] { return LiveCount<AnswerDialog>() == 0; }, 3000));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    apptest::AppOptions options;
    // logind's about-to-sleep signal comes from a bus of the test's own.
    options.beforeBridge = [] {
        g_systemBus = new apptest::PrivateSystemBus;
        ASSERT_TRUE(g_systemBus->Start(AppEnvironment::Folder()));
    };
    ::testing::AddGlobalTestEnvironment(new AppEnvironment(options));
    const int result = RUN_ALL_TESTS();
    delete g_systemBus;
    return result;
}

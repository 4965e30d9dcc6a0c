#include "SessionQuiz.h"

#include <QDebug>
#include <QTimer>

#include "AnswerChoiceDialog.h"
#include "AnswerCompletionDialog.h"
#include "AnswerJudgmentDialog.h"
#include "CensusAnswerDialog.h"
#include "MeetingHost.h"
#include "MeetingViewer.h"
#include "QuestionType.h"
#include "QuestionTypeDialog.h"
#include "SessionDialogs.h"
#include "SettingDialogHost.h"
#include "SubmittedNotice.h"
#include "TimeUtil.h"

namespace {

// The process-wide question counter: ids start at 1 and are never reused.
uint g_questionCounter = 0;

}  // namespace

void SessionQuiz::OnHostMade(MeetingHost& host) { connect(&host, &MeetingHost::Answer, this, &SessionQuiz::OnAnswer); }

void SessionQuiz::StartQuestion(const std::vector<MeetingUser>& users) {
    if (census_ || questionSetUp_)
        return;
    auto* setUp = new QuestionTypeDialog(Window());
    questionSetUp_ = setUp;
    Dialogs().Open(setUp, [this, users](QDialog& dialog, int result) {
        questionSetUp_ = nullptr;
        AskQuestion(static_cast<QuestionTypeDialog&>(dialog), result, users);
    });
}

void SessionQuiz::AskQuestion(const QuestionTypeDialog& setUp, int result, const std::vector<MeetingUser>& users) {
    int type = 0;
    switch (result) {
    case 2: type = QuestionTypeJudgment; break;
    case 3: type = QuestionTypeChoice; break;
    case 4: type = QuestionTypeCompletion; break;
    default: return;
    }
    if (!Host() || census_)
        return;
    const QString title = setUp.GetTitle();
    const uint id = ++g_questionCounter;
    auto* census = new CensusAnswerDialog(id, title, users, Window());
    census->SetQuestionType(type);
    census->SetMarkedAnswer(setUp.GetAnswer());
    census->SetSaveFolder(Settings().SavePath());
    census_ = census;
    std::vector<uint32_t> ids;
    ids.reserve(users.size());
    for (const MeetingUser& user : users)
        ids.push_back(user.id);
    Host()->AskQuestion(type, ids, id, title);
    askedQuestion_ = id;
    askedMembers_ = ids;
    // However it stops (结束统计, the last answer, its time), the members' windows close.
    connect(census, &CensusAnswerDialog::QuestionStopped, this, &SessionQuiz::EndAskedQuestion);
    Dialogs().Open(
        census,
        [this](QDialog& dialog, int) {
            if (census_.data() == &dialog)
                census_ = nullptr;
            // Closed before it stopped: nobody takes the answers any more.
            EndAskedQuestion();
        },
        // A share that ends under an open question keeps what was answered.
        [](QDialog& dialog) { static_cast<CensusAnswerDialog&>(dialog).StopQuestion(); });
}

void SessionQuiz::EndAskedQuestion() {
    if (askedQuestion_ == 0)
        return;
    if (Host())
        Host()->EndQuestion(askedMembers_, askedQuestion_);
    askedQuestion_ = 0;
    askedMembers_.clear();
}

void SessionQuiz::OnAnswer(uint userId, uint questionId, const QString& answer) {
    // The census dialog checks the answer against the question's kind and ends
    // the question once every member has answered.
    if (census_)
        census_->SetAnswer(userId, questionId, answer);
}

void SessionQuiz::ShowQuestion(int type, const std::string& questionId, const QString& title) {
    // The kind first: a message that asks nothing this program can answer leaves the
    // open question alone.
    if (type != QuestionTypeJudgment && type != QuestionTypeChoice && type != QuestionTypeCompletion)
        return;
    if (!Viewer())
        return;
    if (!questionRate_.Admit(NowNs() / 1000000)) {
        if (questionRate_.DroppedInARow() == 1)
            qWarning() << "questions arrive faster than anyone can answer them; dropped until the pace is sane";
        return;
    }
    // The open question is withdrawn: its dialog runs no loop of its own, so it goes
    // at once and at most one answer dialog exists.
    if (answerDialog_)
        Dialogs().Withdraw(answerDialog_);
    AnswerDialog* dialog = nullptr;
    switch (type) {
    case QuestionTypeJudgment: dialog = new AnswerJudgmentDialog(Window()); break;
    case QuestionTypeChoice: dialog = new AnswerChoiceDialog(Window()); break;
    default: dialog = new AnswerCompletionDialog(Window()); break;
    }
    dialog->SetQuestion(title);
    answerDialog_ = dialog;
    answerQuestionId_ = questionId;
    if (Window()) {
        QPointer<MainWindow> window(Window());
        dialog->DockOver({[window]() -> QWidget* { return window ? window->PictureArea() : nullptr; },
                          [window] { return window ? window->PictureSize() : QSize(); }});
    }
    // The answer goes back to the host that asked, over the connection that brought the question.
    QPointer<MeetingViewer> askedBy(Viewer());
    Dialogs().Open(dialog, [this, type, questionId, askedBy](QDialog& finished, int result) {
        if (answerDialog_.data() == &finished)
            answerDialog_ = nullptr;
        if (result != 1)
            return;
        const QString answer = static_cast<AnswerDialog&>(finished).GetAnswer();
        qDebug() << "----------->" << answer;
        const std::string answerUtf8 = answer.toUtf8().toStdString();
        QTimer::singleShot(0, this, [this, type, questionId, answerUtf8, askedBy] {
            if (askedBy && askedBy == Viewer())
                Viewer()->SendAnswer(type, questionId, answerUtf8);
        });
    });
}

void SessionQuiz::EndQuestion(const std::string& questionId) {
    if (!answerDialog_ || questionId != answerQuestionId_)
        return;
    AnswerDialog* dialog = answerDialog_;
    answerDialog_ = nullptr;
    // Said where the question was, so the member knows why it went.
    if (dialog->isVisible())
        SubmittedNotice::ShowEndedAt(dialog->parentWidget(), dialog->frameGeometry());
    Dialogs().Withdraw(dialog);
}

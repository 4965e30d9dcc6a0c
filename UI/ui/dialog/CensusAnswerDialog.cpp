/*
 * Tallies members' answers to one question: each member passed in starts with an empty answer,
 * SetAnswer keeps valid answers to the current question id, and the label shows answered over
 * total. Stopping, by the button, the timer or the last member's answer, writes the result file
 * once into the save folder and emits QuestionStopped once; the result button then opens that file
 * through the viewer and accepts the dialog.
 */
#include "CensusAnswerDialog.h"

#include <algorithm>

#include <QDir>
#include <QTimer>

#include "CensusResultFile.h"
#include "DesktopResultFileViewer.h"
#include "DialogChrome.h"
#include "QssManager.h"
#include "ui_CensusAnswerDialog.h"

namespace {
// Ten minutes, 600000 ms: a question nobody stops ends on its own after this.
const int kQuestionTimeoutMs = 10 * 60 * 1000;
}

CensusAnswerDialog::CensusAnswerDialog(uint questionId, const QString& title, const std::vector<MeetingUser>& users,
                                       QWidget* parent)
    : QDialog(parent),
      ui_(new Ui::CensusAnswerDialog),
      questionId_(questionId),
      title_(title),
      askedAt_(QDateTime::currentDateTime()),
      saveFolder_(QDir::homePath()),
      viewer_(DesktopResultFileViewer::Create())
{
    DialogChrome::UseResources();
    ui_->setupUi(this);

    // The module adds the frameless flag when it installs its chrome.
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setWindowTitle(tr("答案统计"));
    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/census-answer-dialog.css"));

    ui_->pushButton_stopAnswer->setCheckable(true);

    entries_.reserve(users.size());
    for (const MeetingUser& user : users)
        entries_.push_back(CensusEntry{user.id, QString::fromStdString(user.name), QString()});
    ShowAnsweredCount();

    // Scaled by the screen factor: at 1.5 the dialog is 420 by 222.
    setFixedSize(QSize(280, 148) * g_dpiScale);
    const int titleHeight = static_cast<int>(36 * g_dpiScale);
    ui_->widget_census_answer_title->setFixedHeight(titleHeight);
    DialogChrome::SetHeader(this, {ui_->pushButton_census_answer_close}, titleHeight);
    DialogChrome::MakeFrameless(this);

    timeout_ = new QTimer(this);
    timeout_->setObjectName(QStringLiteral("timer_census_timeout"));
    timeout_->setSingleShot(true);
    timeout_->setTimerType(Qt::CoarseTimer);
    timeout_->setInterval(kQuestionTimeoutMs);
    connect(timeout_, &QTimer::timeout, this, &CensusAnswerDialog::StopQuestion);
    timeout_->start();
}

CensusAnswerDialog::~CensusAnswerDialog()
{
    delete ui_;
}

void CensusAnswerDialog::SetSaveFolder(const QString& folder)
{
    saveFolder_ = folder;
}

void CensusAnswerDialog::SetResultFileViewer(std::unique_ptr<ResultFileViewer> viewer)
{
    viewer_ = std::move(viewer);
}

bool CensusAnswerDialog::IsValidAnswer(int questionType, const QString& answer)
{
    if (answer.isEmpty())
        return false;
    // Type 1 takes only the two fixed words, type 2 a single letter A to D ("AB" or "a" fail); any
    // other type takes any non-empty text.
    switch (questionType) {
    case 1:
        return answer == QStringLiteral("正确") || answer == QStringLiteral("错误");
    case 2:
        return answer.size() == 1 && answer.at(0) >= QLatin1Char('A') && answer.at(0) <= QLatin1Char('D');
    default:
        return true;
    }
}

void CensusAnswerDialog::SetAnswer(uint userId, uint questionId, const QString& answer)
{
    // Answers come from any member's program: only what the question allows
    // is kept, and never more than a bounded text.
    if (questionId != questionId_ || !IsValidAnswer(questionType_, answer))
        return;
    auto member = std::find_if(entries_.begin(), entries_.end(),
                               [userId](const CensusEntry& entry) { return entry.userId == userId; });
    if (member == entries_.end())
        return;
    // Cut to kMaxAnswerLength UTF-16 units; when the cut falls inside a surrogate pair, the lone
    // high half at the end is dropped, so that answer is one unit shorter.
    member->answer = answer.left(kMaxAnswerLength);
    if (member->answer.size() == kMaxAnswerLength && QChar(member->answer.back()).isHighSurrogate())
        member->answer.chop(1);
    ShowAnsweredCount();

    // Once every listed member has answered, the question stops without waiting for the button or
    // the timer.
    if (AnsweredCount() == static_cast<int>(entries_.size()))
        StopQuestion();
}

int CensusAnswerDialog::AnsweredCount() const
{
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                          [](const CensusEntry& entry) { return !entry.answer.isEmpty(); }));
}

void CensusAnswerDialog::ShowAnsweredCount()
{
    ui_->label_answered->setText(tr("已作答 %1/%2").arg(AnsweredCount()).arg(entries_.size()));
}

void CensusAnswerDialog::on_pushButton_stopAnswer_clicked()
{
    StopQuestion();
}

void CensusAnswerDialog::StopQuestion()
{
    ui_->pushButton_stopAnswer->setChecked(true);
    ui_->label_text->setText(tr("已生成统计结果，请查看"));
    // A written result is kept: a later stop only checks the button and sets the label again.
    if (!resultPath_.isEmpty())
        return;

    // The cleared id makes SetAnswer drop answers still sent for the stopped question.
    questionId_ = 0;
    resultPath_ = CensusResultFile::Write(saveFolder_, CensusResultFile::FileStem(title_, askedAt_), entries_,
                                          CensusQuestion{title_, questionType_, markedAnswer_});
    // An empty path is a failed write: it stays empty, so a later stop writes again, while
    // stopped_ keeps QuestionStopped from being emitted twice.
    if (resultPath_.isEmpty())
        ui_->label_text->setText(tr("输出目录无法写入"));
    if (!stopped_) {
        stopped_ = true;
        emit QuestionStopped();
    }
}

void CensusAnswerDialog::on_pushButton_getResult_clicked()
{
    // Without a written file the dialog stays open and asks for the question to be stopped first.
    if (resultPath_.isEmpty()) {
        ui_->label_text->setText(tr("统计结果未输出，请先结束统计"));
        return;
    }
    if (viewer_)
        viewer_->Open(resultPath_);
    accept();
}

void CensusAnswerDialog::on_pushButton_census_answer_close_clicked()
{
    reject();
}

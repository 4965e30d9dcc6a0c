#pragma once

#include <QDateTime>
#include <QDialog>
#include <memory>
#include <vector>

#include "CensusEntry.h"
#include "MeetingUser.h"

namespace Ui {
class CensusAnswerDialog;
}
class QTimer;
class ResultFileViewer;

// The host's view of an open question: collects the invited members'
// answers and, when stopped (button, everyone answered, or ten minutes),
// writes them to a result file in the save folder. exec() returns 1 after
// "查看结果" opened the file, 0 when closed.
class CensusAnswerDialog : public QDialog {
    Q_OBJECT
public:
    CensusAnswerDialog(uint questionId, const QString& title, const std::vector<MeetingUser>& users,
                       QWidget* parent = nullptr);
    ~CensusAnswerDialog() override;

    // Folder the result file goes to (the program's save folder; the home
    // folder until set).
    void SetSaveFolder(const QString& folder);
    // Replaces what opens the written file (the desktop's text viewer).
    void SetResultFileViewer(std::unique_ptr<ResultFileViewer> viewer);

    // Longest answer kept (characters); a longer one is cut there.
    static constexpr int kMaxAnswerLength = 200;

    // The kind of the question (QuestionType: 1 judgment, 2 choice, 3
    // completion); decides which answers are accepted. Until it is set every
    // non-empty answer is taken.
    void SetQuestionType(int type) { questionType_ = type; }
    int QuestionType() const { return questionType_; }
    // The answer the teacher marked as right; the result file names it.
    void SetMarkedAnswer(const QString& answer) { markedAnswer_ = answer; }

    // Records one member's answer to this question; answers to another
    // question, from members not invited, after the stop, or outside the
    // question's choices ("正确"/"错误" for judgment, "A" to "D" for choice)
    // are dropped.
    void SetAnswer(uint userId, uint questionId, const QString& answer);
    // Whether an answer fits a question of the given kind.
    static bool IsValidAnswer(int questionType, const QString& answer);

    // Ends the question as "结束统计" does: no answer is taken after it, and the
    // answers so far go to the result file (once).
    void StopQuestion();
    // Whether the question has been stopped (no more answers are taken).
    bool Stopped() const { return stopped_; }

    // When the question was asked (the dialog was made), local time; the result
    // file is named by it (CensusResultFile::FileStem).
    QDateTime AskedAt() const { return askedAt_; }

    uint QuestionId() const { return questionId_; }
    // Members who have answered so far (shown as "已作答 n/m" while the question runs).
    int AnsweredCount() const;
    const std::vector<CensusEntry>& Entries() const { return entries_; }
    // Path of the written result file; empty while none was written.
    QString ResultPath() const { return resultPath_; }

signals:
    // The question has just stopped, by any of its ways, for the first time.
    void QuestionStopped();

private slots:
    void on_pushButton_stopAnswer_clicked();
    void on_pushButton_getResult_clicked();
    void on_pushButton_census_answer_close_clicked();

private:
    void ShowAnsweredCount();

    Ui::CensusAnswerDialog* ui_;
    uint questionId_;
    int questionType_ = 0;
    QString title_;
    QString markedAnswer_;
    QDateTime askedAt_;
    bool stopped_ = false;
    std::vector<CensusEntry> entries_;
    QString resultPath_;
    QString saveFolder_;
    std::unique_ptr<ResultFileViewer> viewer_;
    QTimer* timeout_;
};

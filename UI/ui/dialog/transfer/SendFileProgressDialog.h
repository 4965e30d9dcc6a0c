#pragma once

#include <QDialog>
#include <QString>
#include <vector>

class QStandardItem;
class QStandardItemModel;

namespace Ui {
class SendFileProgressDialog;
}

// The host's view of files going to members: one row per file and member (a
// transfer task) saying how far it came and how it ended ("等待接收", "45%",
// "已发送", "对方未接收", "传输失败"), under a line that counts what was sent.
// It accepts itself two seconds after every task was sent; with a task that
// ended unsent it stays until the host closes it. exec() returns 1 after the
// close by itself, 0 when the host closed it.
class SendFileProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit SendFileProgressDialog(QWidget* parent = nullptr);
    ~SendFileProgressDialog() override;

    void AddTask(const QString& taskId, const QString& userName, const QString& fileName = QString());
    // progress: 0..100 (100: sent), FileTaskFailed or FileTaskNotReceived for a task that
    // ended unsent. A task that has ended keeps its end; an unknown task id changes no
    // row, but the completion check still runs.
    void SetProgress(const QString& taskId, int progress);
    // Ids of the tasks not sent (ended unsent ones included), in row order.
    std::vector<QString> GetUnfinishedTasks() const;
    // The status line: "已发送 n/m", and what ended unsent once every task has ended.
    QString SummaryText() const;

    // Object name of the close timers started once every task is done.
    static const char* const kDoneTimerName;

private slots:
    void on_pushButton_progress_close_clicked();

private:
    QStandardItem* Task(const QString& taskId) const;
    void ShowSummary();

    Ui::SendFileProgressDialog* ui_;
    QStandardItemModel* model_;
};

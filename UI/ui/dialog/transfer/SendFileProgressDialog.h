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
// "已发送", "失败：<why>", "已取消"), under a line that counts what was sent.
// Every send of a session adds its rows to the one window.
//
// It stays until the host dismisses it ("关闭" or the title's ×), which only hides
// it: what is under way goes on, and the window can be shown again with every row
// as it stands. "停止发送" takes back what has not gone out (StopRequested; the
// caller cancels the tasks and marks them with Cancel). Not modal: the host goes
// on teaching while files go out.
class SendFileProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit SendFileProgressDialog(QWidget* parent = nullptr);
    ~SendFileProgressDialog() override;

    void AddTask(const QString& taskId, const QString& userName, const QString& fileName = QString());
    // progress: 0..100 (100: sent), or an end unsent (FileTaskFailed, FileTaskNotReceived,
    // FileTaskQueueFull, FileTaskCancelled, FileTaskUnverified). A task that has ended
    // keeps its end, but for a sent one whose member says it failed the digest
    // (FileTaskUnverified); an unknown task id changes nothing.
    void SetProgress(const QString& taskId, int progress);
    // Ids of the tasks still under way (neither sent nor ended unsent), in row order.
    std::vector<QString> GetUnfinishedTasks() const;
    // Whether some task is still under way.
    bool IsSending() const { return !GetUnfinishedTasks().empty(); }
    // The status line: "已发送 n/m", with how many ended unsent once some did.
    QString SummaryText() const;

signals:
    // A row was added or changed: the summary may read differently.
    void Changed();
    // The host asks to take back every file not sent yet.
    void StopRequested();

private slots:
    void on_pushButton_progress_close_clicked();
    void on_pushButton_done_clicked();
    void on_pushButton_stop_clicked();

private:
    QStandardItem* Task(const QString& taskId) const;
    void ShowSummary();

    Ui::SendFileProgressDialog* ui_;
    QStandardItemModel* model_;
};

#pragma once

#include <QDialog>
#include <QString>
#include <vector>

class QStandardItemModel;

namespace Ui {
class SendFileProgressDialog;
}

// The host's view of one file going to several members, one row per
// transfer task. It accepts itself two seconds after every task reached 100;
// exec() returns 1 then, 0 when the host closed it first.
class SendFileProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit SendFileProgressDialog(QWidget* parent = nullptr);
    ~SendFileProgressDialog() override;

    void AddTask(const QString& taskId, const QString& userName);
    // progress: 0..100, negative for a failed task. An unknown task id changes
    // no row, but the completion check still runs.
    void SetProgress(const QString& taskId, int progress);
    // Ids of the tasks not exactly at 100 (failed ones included), in row order.
    std::vector<QString> GetUnfinishedTasks() const;

    // Object name of the close timers started once every task is done.
    static const char* const kDoneTimerName;

private slots:
    void on_pushButton_progress_close_clicked();

private:
    Ui::SendFileProgressDialog* ui_;
    QStandardItemModel* model_;
};

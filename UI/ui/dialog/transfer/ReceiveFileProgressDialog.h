#pragma once

#include <QDialog>

namespace Ui {
class ReceiveFileProgressDialog;
}

// A member's view of one file download: receiving, then finished or failed,
// each waiting for "确定". exec() returns 1 after "确定", 0 after the close
// button.
class ReceiveFileProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit ReceiveFileProgressDialog(QWidget* parent = nullptr);
    ~ReceiveFileProgressDialog() override;

    void SetFinished(bool finished);
    // True once the transfer reached 100.
    bool IsFinished() const { return finished_; }
    // True once a negative progress arrived; the caller then lets a new
    // offer replace this dialog.
    bool IsFailed() const;

public slots:
    // 0..100 while downloading (100 or more: finished), negative: failed.
    void SetProgress(int progress);

private slots:
    void on_pushButton_recv_close_clicked();
    void on_pushButton_true_clicked();

private:
    Ui::ReceiveFileProgressDialog* ui_;
    bool failed_ = false;
    bool finished_ = false;
};

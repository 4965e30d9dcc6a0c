#pragma once

#include <QDialog>

namespace Ui {
class ReceiveFileProgressDialog;
}

// A member's view of its file downloads, one file at a time: receiving, then
// finished or failed, the last one waiting for "确定"; files the host offered
// meanwhile follow in the same dialog (StartFile), numbered "(2/3)". It names the
// file and, once done, the folder the file was saved in, or what kept it from
// being saved, and how many files before it failed. exec() returns 1 after
// "确定", 0 after the close button.
class ReceiveFileProgressDialog : public QDialog {
    Q_OBJECT
public:
    // What kept a file from being saved, beyond a failed transfer.
    enum class Trouble {
        None,
        NoSpace,     // the save folder's disk is too full
        CannotSave,  // the save folder did not take the file
        Unverified,  // the bytes that came were not the offered file's
    };

    explicit ReceiveFileProgressDialog(QWidget* parent = nullptr);
    ~ReceiveFileProgressDialog() override;

    // The file as it will be named and the folder it goes to.
    void SetFile(const QString& fileName, const QString& folder);
    // The next file of the dialog, the index-th of total (1-based; numbered only when
    // total > 1), after failedBefore files of it failed: receiving from 0 again.
    void StartFile(const QString& fileName, const QString& folder, int index, int total, int failedBefore);
    // More files were offered while this one is received.
    void SetTotal(int total);
    void SetFinished(bool finished);
    // True once the transfer reached 100.
    bool IsFinished() const { return finished_; }
    // True once a negative progress arrived; the caller then lets a new
    // offer replace this dialog.
    bool IsFailed() const;

    // What the dialog says of the file and of where it went (or why not), whole: the
    // labels elide them to the dialog's width and give the whole text as a tip.
    QString FileText() const;
    QString WhereText() const;

public slots:
    // 0..100 while downloading (100 or more: finished), negative: failed.
    void SetProgress(int progress);
    // Where the file was stored: its name and folder from now on.
    void SetSavedPath(const QString& path);
    // Why the failure that follows (or came) happened.
    void SetTrouble(ReceiveFileProgressDialog::Trouble trouble);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void on_pushButton_recv_close_clicked();
    void on_pushButton_true_clicked();

private:
    void UpdateTexts();
    void UpdateHeight();

    Ui::ReceiveFileProgressDialog* ui_;
    bool failed_ = false;
    bool finished_ = false;
    bool saved_ = false;
    Trouble trouble_ = Trouble::None;
    int index_ = 1;
    int total_ = 1;
    int failedBefore_ = 0;
    QString fileName_;
    QString folder_;
};

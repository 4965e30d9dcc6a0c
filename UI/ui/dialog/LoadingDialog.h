#pragma once

#include <QDialog>

namespace Ui {
class LoadingDialog;
}

// Busy window shown while a share starts or a viewer connects: the
// program's title strip, a turning spinner and a line saying what is going
// on ("正在连接…" unless told otherwise), and for a start made of steps a thin
// line that moves as each is done. A start that failed keeps the window with
// its reason and the buttons 重试 (RetryRequested) and 取消 (reject). Whoever
// runs it ends it with accept() or reject(). Esc rejects it; Enter and Return
// do nothing.
class LoadingDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoadingDialog(QWidget* parent = nullptr);
    ~LoadingDialog() override;

    void SetText(const QString& text);
    QString Text() const;
    // done of total steps are behind; text says what runs now. Leaves a failure.
    void SetSteps(int done, int total, const QString& text);
    // The spinner stops and the window says why; 重试 is offered when canRetry.
    void ShowFailure(const QString& text, bool canRetry);
    bool ShowsFailure() const;

Q_SIGNALS:
    void RetryRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Ui::LoadingDialog* ui_;
};

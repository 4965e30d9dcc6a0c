#pragma once

#include <QDialog>

namespace Ui {
class LoadingDialog;
}

// Busy window shown while a share starts or a viewer connects: the
// program's title strip, a turning spinner and a line saying what is going
// on ("正在连接…" unless told otherwise). Whoever runs it ends it with
// accept() or reject(). Esc rejects it (the start then counts as failed);
// Enter and Return do nothing.
class LoadingDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoadingDialog(QWidget* parent = nullptr);
    ~LoadingDialog() override;

    void SetText(const QString& text);
    QString Text() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Ui::LoadingDialog* ui_;
};

#pragma once

#include <QDialog>

namespace Ui {
class LoadingDialog;
}

// Busy picture shown while a share starts or a viewer connects; whoever runs
// it ends it with accept() or reject(). Esc rejects it (the start then counts
// as failed); Enter and Return do nothing.
class LoadingDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoadingDialog(QWidget* parent = nullptr);
    ~LoadingDialog() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Ui::LoadingDialog* ui_;
};

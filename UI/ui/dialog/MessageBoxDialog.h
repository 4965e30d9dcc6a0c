#pragma once

#include <QDialog>

#include "MessageBoxResult.h"

namespace Ui {
class MessageBoxDialog;
}

// The program's one message box: a title strip with a close button, a
// centred message and up to two buttons. exec() returns a MessageBoxResult.
class MessageBoxDialog : public QDialog {
    Q_OBJECT
public:
    explicit MessageBoxDialog(QWidget* parent = nullptr);
    ~MessageBoxDialog() override;

    // Lines are separated by "\n"; the label never wraps, so a long line
    // widens the box.
    void SetMessage(const QString& text);
    // 0: no buttons; 1: OK only (cancelText ignored); 2: OK and Cancel.
    // Any other count leaves the buttons as they are.
    void SetButtons(int count, const QString& okText, const QString& cancelText);

private slots:
    void on_pushButton_ok_clicked();
    void on_pushButton_cancel_clicked();
    void on_pushButton_message_box_close_clicked();

private:
    Ui::MessageBoxDialog* ui_;
};

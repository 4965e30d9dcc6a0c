#pragma once

#include <QDialog>

namespace Ui {
class RequestMirrorDialog;
}

// Asks the host whether a member may show its phone screen here.
// exec() returns 1 for "同意"; 0 for "拒绝", the close button or Esc.
class RequestMirrorDialog : public QDialog {
    Q_OBJECT
public:
    // name: the requesting member's display name, as the member sent it.
    explicit RequestMirrorDialog(const QString& name, QWidget* parent = nullptr);
    ~RequestMirrorDialog() override;

    // The line shown for a name and the design width it needs (at least 280),
    // measured in the dialog's reference font. maxWidth > 0 bounds the
    // width; a name too long for it is elided in the middle.
    static QString RequestText(const QString& name, int maxWidth, int* width);

private slots:
    void on_pushButton_ok_clicked();
    void on_pushButton_cancel_clicked();
    void on_pushButton_req_mirror_close_clicked();

private:
    Ui::RequestMirrorDialog* ui_;
};

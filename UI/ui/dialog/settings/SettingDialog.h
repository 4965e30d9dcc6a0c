#pragma once

#include <QDialog>

class AboutUsWidget;
class BasicSettingWidget;
class QListWidget;
class QModelIndex;
class QStackedWidget;
class SettingDialogHost;

// The program's settings window: a title strip, the page list on the left
// and the pages on the right. Made once and kept; each opening runs exec()
// again on the same window, which keeps the last page shown.
class SettingDialog : public QDialog {
    Q_OBJECT
public:
    // host must outlive the window.
    explicit SettingDialog(SettingDialogHost* host, QWidget* parent = nullptr);

    // Shows the host's current values on the basic page again.
    void RefreshSettings();

private slots:
    void on_pushButton_setting_close_clicked();
    void on_listWidget_setting_clicked(const QModelIndex& index);

private:
    void BuildForm(SettingDialogHost* host);

    QListWidget* listWidget_setting_ = nullptr;
    QStackedWidget* stackedWidget_ = nullptr;
    AboutUsWidget* widget_aboutMe_ = nullptr;
    BasicSettingWidget* widget_basic_setting_ = nullptr;
};

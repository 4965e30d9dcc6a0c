#pragma once

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class SettingDialogHost;

// The "基础设置" page: save folder, shared sound, bit rate, renderer and
// cursor capture. Every choice changes the host's value at once; the page
// writes nothing to the settings store.
class BasicSettingWidget : public QWidget {
    Q_OBJECT
public:
    // host may be null (the page then shows its first rows and changes nothing).
    explicit BasicSettingWidget(SettingDialogHost* host, QWidget* parent = nullptr);

    // Selects the rows matching the host's current values. A value no row
    // carries leaves that combo box where it is. The folder text is kept.
    void LoadSettings();

private slots:
    void on_pushButton_opendir_clicked();
    void on_comboBox_bitrate_activated(int row);
    void on_comboBox_audio_activated(int row);
    void on_comboBox_render_activated(int row);
    void on_comboBox_capture_cursor_activated(int row);
    void on_pushButton_rate_tooltips_clicked();
    void on_pushButton_audio_tooltips_clicked();

private:
    void BuildForm();
    static void ShowToolTipAtCursor(QPushButton* button);

    SettingDialogHost* host_;
    QLineEdit* lineEdit_path_ = nullptr;
    QComboBox* comboBox_audio_ = nullptr;
    QComboBox* comboBox_bitrate_ = nullptr;
    QComboBox* comboBox_render_ = nullptr;
    QComboBox* comboBox_capture_cursor_ = nullptr;
    QPushButton* pushButton_rate_tooltips_ = nullptr;
    QPushButton* pushButton_audio_tooltips_ = nullptr;
};

#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

namespace Ui {
class APPDownloadDialog;
}
class AppDownloadQRDialog;
class ProgramSettings;

// Invites the user to install the phone app: hovering over the Android or
// the App Store button pops up the QR picture to scan; a click on the
// Android button toggles its pop-up as well.
class APPDownloadDialog : public QDialog {
    Q_OBJECT
public:
    // settings: where the Android picture of an earlier run is kept.
    explicit APPDownloadDialog(const ProgramSettings& settings, QWidget* parent = nullptr);
    ~APPDownloadDialog() override;

    AppDownloadQRDialog* AndroidPopup() const { return androidPopup_; }
    AppDownloadQRDialog* IosPopup() const { return iosPopup_; }

private slots:
    void on_pushButton_download_app_close_clicked();
    void on_pushButton_qrcode_clicked();

private:
    std::unique_ptr<Ui::APPDownloadDialog> ui_;
    // Children of their buttons, which delete them.
    QPointer<AppDownloadQRDialog> androidPopup_;
    QPointer<AppDownloadQRDialog> iosPopup_;
};

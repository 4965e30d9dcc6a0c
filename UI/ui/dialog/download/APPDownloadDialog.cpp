/*
 * Builds the frameless app-download window and its two QR pop-ups, each a child of its button and
 * anchored to it so hovering the button shows its code. The close button accepts the dialog.
 */
#include "APPDownloadDialog.h"

#include "AppDownloadQRDialog.h"
#include "DialogChrome.h"
#include "QssManager.h"
#include "ui_APPDownloadDialog.h"

APPDownloadDialog::APPDownloadDialog(const ProgramSettings& settings, QWidget* parent)
    : QDialog(parent), ui_(new Ui::APPDownloadDialog)
{
    DialogChrome::UseResources();
    Q_INIT_RESOURCE(appdownload);
    ui_->setupUi(this);
    setWindowTitle(tr("APP下载"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/appdownloaddialog.css"));

    // This pop-up keeps whatever its constructor picked: the fetched picture when its file exists,
    // else a drawn code of the download page.
    androidPopup_ = new AppDownloadQRDialog(settings, ui_->pushButton_qrcode);
    androidPopup_->SetAnchor(ui_->pushButton_qrcode);

    iosPopup_ = new AppDownloadQRDialog(settings, ui_->pushButton_ios_qrcode);
    iosPopup_->SetAnchor(ui_->pushButton_ios_qrcode);
    // This replaces the constructor's pick, so the App Store pop-up always shows the drawn
    // download-page code.
    iosPopup_->SetCode(settings.AppDownloadPage());

    // The design size times the display factor, e.g. 600 x 408 at 1.5.
    const QSize size = QSize(400, 272) * g_dpiScale;
    setFixedSize(size);
    // The whole window drags, except over its three buttons.
    DialogChrome::SetHeader(this,
                            {ui_->pushButton_download_app_close, ui_->pushButton_qrcode, ui_->pushButton_ios_qrcode},
                            size.height());
    DialogChrome::MakeFrameless(this);
}

APPDownloadDialog::~APPDownloadDialog() = default;

void APPDownloadDialog::on_pushButton_download_app_close_clicked()
{
    accept();
}

void APPDownloadDialog::on_pushButton_qrcode_clicked()
{
    if (!androidPopup_)
        return;
    // A click shows or hides the pop-up at once, without the hover delays.
    if (androidPopup_->isHidden())
        androidPopup_->show();
    else
        androidPopup_->hide();
}

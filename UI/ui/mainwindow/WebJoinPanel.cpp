/*
 * A frameless pop-up that stacks a title, a QR picture of the join address, the address as
 * selectable text and a hint. SetUrl rebuilds the picture for the primary screen's pixel ratio and
 * refits the panel.
 */
#include "WebJoinPanel.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "QssManager.h"
#include "qr_encoder.h"

namespace {

// The quiet zone scanners need, in modules' worth at design size.
constexpr int kMargin = 12;

}  // namespace

WebJoinPanel::WebJoinPanel(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("WebJoinPanel"));
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(8);
    auto* title = new QLabel(tr("手机或电脑用浏览器扫码加入"), this);
    title->setObjectName(QStringLiteral("label_web_title"));
    codeLabel_ = new QLabel(this);
    codeLabel_->setObjectName(QStringLiteral("label_web_code"));
    codeLabel_->setAlignment(Qt::AlignCenter);
    urlLabel_ = new QLabel(this);
    urlLabel_->setObjectName(QStringLiteral("label_web_url"));
    // Plain text, so an address is never read as markup.
    urlLabel_->setTextFormat(Qt::PlainText);
    urlLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    urlLabel_->setAlignment(Qt::AlignCenter);
    hintLabel_ = new QLabel(tr("与本机在同一网络即可观看，无需安装程序"), this);
    hintLabel_->setObjectName(QStringLiteral("label_web_hint"));
    hintLabel_->setAlignment(Qt::AlignCenter);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(codeLabel_, 0, Qt::AlignHCenter);
    layout->addWidget(urlLabel_);
    layout->addWidget(hintLabel_);
    (new QssManager(this, true))->Load(QStringLiteral(":/qss/dialog/web-join-panel.css"));
}

void WebJoinPanel::SetUrl(const QString& url)
{
    url_ = url;
    // Cleared first, so CodePicture() stays null whenever no picture is built.
    code_ = QImage();
    if (url.isEmpty()) {
        codeLabel_->clear();
        codeLabel_->hide();
        urlLabel_->setText(tr("本机没有可用的网络地址"));
        adjustSize();
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double pixelRatio = screen ? screen->devicePixelRatio() : 1.0;
    // Side and quiet zone are scaled by the screen factor: at 1.5 that gives 330 and 18. The pixel
    // ratio lets the image come back in device pixels.
    code_ = qj::EncodeForScreen(url, qRound(kCodeSide * g_dpiScale), qRound(kMargin * g_dpiScale),
                                pixelRatio);
    QPixmap picture = QPixmap::fromImage(code_);
    // The label draws the device-pixel image at its logical size, so it stays sharp.
    picture.setDevicePixelRatio(pixelRatio);
    codeLabel_->setPixmap(picture);
    // A null image, where encoding failed, hides the label, and only the text shows.
    codeLabel_->setVisible(!code_.isNull());
    urlLabel_->setText(url);
    // Refits the pop-up to the new text and picture.
    adjustSize();
}

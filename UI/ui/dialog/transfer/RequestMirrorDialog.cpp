#include "RequestMirrorDialog.h"

#include <algorithm>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include "DialogChrome.h"
#include "QssManager.h"
#include "TransferResources.h"
#include "ui_RequestMirrorDialog.h"

namespace {
const int kMinWidth = 280;
const int kHeight = 160;

QFontMetrics ReferenceMetrics()
{
    return QFontMetrics(QFont(QStringLiteral("Microsoft YaHei"), 10));
}

// Widest design width that still fits the primary screen; 0 without one.
int ScreenDesignWidth()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || g_dpiScale <= 0)
        return 0;
    return static_cast<int>(screen->availableGeometry().width() / g_dpiScale);
}
}  // namespace

QString RequestMirrorDialog::RequestText(const QString& name, int maxWidth, int* width)
{
    const QString pattern = tr("%1发来投屏申请");
    const QFontMetrics metrics = ReferenceMetrics();
    QString text = pattern.arg(name);
    int needed = metrics.horizontalAdvance(text);
    // The name comes from the member's device: without a bound a long one
    // would make the window wider than any screen.
    if (maxWidth > 0 && needed > maxWidth) {
        const int suffixWidth = metrics.horizontalAdvance(pattern.arg(QString()));
        const QString shortName = metrics.elidedText(name, Qt::ElideMiddle, std::max(0, maxWidth - suffixWidth));
        text = pattern.arg(shortName);
        needed = std::min(metrics.horizontalAdvance(text), maxWidth);
    }
    if (width)
        *width = std::max(needed, kMinWidth);
    return text;
}

RequestMirrorDialog::RequestMirrorDialog(const QString& name, QWidget* parent)
    : QDialog(parent), ui_(new Ui::RequestMirrorDialog)
{
    TransferResources::Use();
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/request-mirror-dialog.css"));

    int width = kMinWidth;
    // The name is whatever the member's device sent: markup in it must show as
    // typed, not be rendered (pictures, links, a name made to look like another).
    ui_->label_text->setTextFormat(Qt::PlainText);
    ui_->label_text->setText(RequestText(name, ScreenDesignWidth(), &width));

    setFixedSize(QSize(width, kHeight) * g_dpiScale);
    const int titleHeight = static_cast<int>(36 * g_dpiScale);
    ui_->widget_req_mirror_title->setFixedHeight(titleHeight);
    DialogChrome::SetHeader(this, {ui_->pushButton_req_mirror_close}, titleHeight);
    DialogChrome::MakeFrameless(this);
}

RequestMirrorDialog::~RequestMirrorDialog()
{
    delete ui_;
}

void RequestMirrorDialog::on_pushButton_ok_clicked()
{
    accept();
}

void RequestMirrorDialog::on_pushButton_cancel_clicked()
{
    reject();
}

void RequestMirrorDialog::on_pushButton_req_mirror_close_clicked()
{
    reject();
}

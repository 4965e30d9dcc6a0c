/*
 * Implements a QR pop-up driven by hovering. An event filter on the anchor button turns Enter into
 * a placement under the button and Leave into a hide timer. Two basic timers, both handled in
 * timerEvent, show the pop-up after the show delay and hide it after the hide delay. The label
 * shows either an image file through a style sheet or a QR code drawn from text, and setting one
 * clears the other.
 */
#include "AppDownloadQRDialog.h"

#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimerEvent>

#include <string>

#include "DialogChrome.h"
#include "QssManager.h"
#include "SettingsUtil.h"
#include "corelink.h"
#include "qr_encoder.h"
#include "ui_AppDownloadQRDialog.h"

namespace {

// The value stored under this data-store key is taken as a picture path.
const char kDataStoreKey[] = "QJScreen.app.qrcode";

// The Android picture: the one fetched after this run's version check (kept for the
// runs to come), else the one kept from an earlier run.
QString AndroidPicturePath(const ProgramSettings& settings)
{
    std::string fetched;
    // With no core link or no data store the value stays empty, and the path kept in the settings
    // is used.
    if (CD && CD->dataStore)
        fetched = CD->dataStore->Get(kDataStoreKey, bg::Value("")).toStdString();
    if (fetched.empty())
        return settings.AppPicturePath();
    const QString path = QString::fromUtf8(fetched.data(), static_cast<int>(fetched.size()));
    // Written back so that later runs find it even when nothing is fetched.
    settings.SetAppPicturePath(path);
    return path;
}

// The code's side and quiet zone at design size.
// The pop-up is 160 px square (its style sheet) with 2 px inside its border.
constexpr int kCodeSide = 154;
constexpr int kCodeMargin = 10;

}  // namespace

AppDownloadQRDialog::AppDownloadQRDialog(const ProgramSettings& settings, QWidget* parent)
    : QDialog(parent), ui_(new Ui::AppDownloadQRDialog)
{
    DialogChrome::UseResources();
    Q_INIT_RESOURCE(appdownload);
    ui_->setupUi(this);
    layout()->setContentsMargins(2, 2, 2, 2);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/appdownloadqrdialog.css"));

    // Without a picture the version check fetched (no internet, or none yet), the code
    // leads to the download page instead of leaving an empty frame.
    const QString path = AndroidPicturePath(settings);
    // A stored path whose file no longer exists also falls back to the drawn code.
    if (!path.isEmpty() && QFileInfo(path).isFile())
        SetImage(path);
    else
        SetCode(settings.AppDownloadPage());
}

AppDownloadQRDialog::~AppDownloadQRDialog() = default;

void AppDownloadQRDialog::SetAnchor(QWidget* anchor)
{
    // A null anchor or the current one is ignored, so the filter is never installed twice; the old
    // anchor stops being watched first.
    if (!anchor || anchor == anchor_)
        return;
    if (anchor_)
        anchor_->removeEventFilter(this);
    anchor_ = anchor;
    anchor->installEventFilter(this);
    anchor->setAttribute(Qt::WA_MouseTracking);
    // The pop-up is deleted later along with its anchor, so it never outlives the button it hangs
    // from.
    connect(anchor, &QObject::destroyed, this, &QObject::deleteLater);
}

void AppDownloadQRDialog::SetImage(const QString& path)
{
    imagePath_ = path;
    // Clearing the code text and the pixmap keeps the two forms exclusive; a border image
    // stretches the picture over the label.
    codeText_.clear();
    ui_->label_qrCode->clear();
    ui_->label_qrCode->setStyleSheet(QStringLiteral("QLabel{border-image: url(\"%1\");}").arg(path));
}

void AppDownloadQRDialog::SetCode(const QString& text)
{
    imagePath_.clear();
    codeText_ = text;
    // Removing the style sheet drops any border image left by SetImage.
    ui_->label_qrCode->setStyleSheet(QString());
    ui_->label_qrCode->setAlignment(Qt::AlignCenter);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen the code is drawn at ratio 1.
    const double pixelRatio = screen ? screen->devicePixelRatio() : 1.0;
    // Side and margin follow the display factor and are rounded, e.g. at 1.25 they become 193 and
    // 13.
    const QImage code = qj::EncodeForScreen(text, qRound(kCodeSide * g_dpiScale),
                                            qRound(kCodeMargin * g_dpiScale), pixelRatio);
    QPixmap picture = QPixmap::fromImage(code);
    // With the same ratio set on the pixmap, the label lays it out at its pixel size divided by
    // that ratio.
    picture.setDevicePixelRatio(pixelRatio);
    ui_->label_qrCode->setPixmap(picture);
}

void AppDownloadQRDialog::PopupBelow(QWidget* anchor)
{
    if (!anchor)
        return;
    // The middle of the anchor's lower edge in global coordinates; a 100 x 30 button gives local
    // (50, 30).
    MoveTo(anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height())));
}

void AppDownloadQRDialog::MoveTo(const QPoint& point)
{
    // Kept so resizeEvent can place the pop-up again once its width changes.
    lastPoint_ = point;
    // Centred: a 160 px wide pop-up at x 500 starts at 420.
    int x = point.x() - width() / 2;
    int y = point.y();

    // The anchor's screen keeps the pop-up on its button's monitor; without an anchor the pop-up's
    // own screen is used.
    QWidget* reference = anchor_ ? anchor_.data() : this;
    QScreen* screen = reference->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        // Kept inside the screen's own rectangle, which for the screen at the
        // desktop origin is 0..width and 0..height.
        const QRect area = screen->geometry();
        // Right and bottom are clamped before left and top, so a pop-up larger than the screen
        // ends at the screen's top-left corner.
        if (x + width() > area.x() + area.width())
            x = area.x() + area.width() - width();
        if (y + height() > area.y() + area.height())
            y = area.y() + area.height() - height();
        if (x < area.x())
            x = area.x();
        if (y < area.y())
            y = area.y();
    }
    move(x, y);

    // A running show timer is not restarted, so repeated moves do not push the showing back.
    if (!showTimer_.isActive())
        showTimer_.start(kShowDelayMs, this);
}

bool AppDownloadQRDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Only the anchor's events are acted on, and every event still goes on to the base filter.
    if (watched == anchor_) {
        if (event->type() == QEvent::Enter)
            PopupBelow(anchor_);
        else if (event->type() == QEvent::Leave && !hideTimer_.isActive())
            hideTimer_.start(kHideDelayMs, this);
    }
    return QDialog::eventFilter(watched, event);
}

void AppDownloadQRDialog::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == showTimer_.timerId()) {
        showTimer_.stop();
        // A pending hide wins: the show is dropped.
        if (!hideTimer_.isActive() && isHidden())
            show();
    } else if (event->timerId() == hideTimer_.timerId()) {
        // The hide also cancels a pending show.
        showTimer_.stop();
        hideTimer_.stop();
        if (!isHidden())
            hide();
    } else {
        QDialog::timerEvent(event);
    }
}

void AppDownloadQRDialog::resizeEvent(QResizeEvent* event)
{
    // A new size changes the half-width used for centring and for clamping, so the pop-up is
    // placed again at the last point.
    MoveTo(lastPoint_);
    QDialog::resizeEvent(event);
}

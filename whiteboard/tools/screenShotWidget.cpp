#include "screenShotWidget.h"

#include <QClipboard>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <string>

#include "CornerHitTest.h"
#include "FrozenScreenOverlay.h"
#include "NewFile.h"
#include "PrimaryScreenGrab.h"
#include "WhiteboardIniFile.h"
#include "WhiteboardSettings.h"
#include "corelink.h"

bool g_shotGrabbed = false;

namespace {

const char kPathKey[] = "screen.shot.path";
const char kFormatKey[] = "screen.shot.format";

QString NowAsFileName() {
    if (CD && CD->utility) {
        const std::string now = CD->utility->FormatNow("%Y-%m-%d-%H-%M-%S");
        return QString::fromLatin1(now.data(), int(now.size()));
    }
    // Without the bridge the same local-time name, so a save never produces
    // a bare ".png".
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss"));
}

QString ScreenshotFormat() {
    bg::Settings* store = CD ? CD->settings : nullptr;
    if (!store)
        return QStringLiteral("png");
    bool found = false;
    const std::string stored = store->GetText(kFormatKey, &found);
    if (!found) {
        SettingsSetText(kFormatKey, "png");
        return QStringLiteral("png");
    }
    return QString::fromUtf8(store->KeepText(stored.c_str())).simplified();
}

}  // namespace

screenShotWidget::screenShotWidget(QWidget* parent) : QDialog(parent) {
    m_dragMode = 4;
    m_pressed = false;
    BuildForm();
    m_grab = std::make_unique<QImage>();
    m_cut = std::make_unique<QImage>();

    const QSize desktop = PrimaryScreenGrab::DesktopSize();
    m_desktopWidth = desktop.width();
    m_desktopHeight = desktop.height();
    QRect start(200, 200, 300, 300);
    start.moveCenter(QPoint(m_desktopWidth / 2, m_desktopHeight / 2));
    m_selection = start;
    m_selectionPx = QRect(ToPixels(start.topLeft()), ToPixels(start.topLeft() + QPoint(300, 300)) - QPoint(1, 1));

    m_barRect = QRect(200, 200, 131, 51);
    PlaceBarBelow();
    ApplyBar();

    FrozenScreenOverlay::Prepare(this);
    installEventFilter(this);
    setMouseTracking(true);
    m_pressOffset = QPoint(0, 0);

    for (QPushButton* button : {m_saveBtn, m_closeBtn}) {
        button->setFocusPolicy(Qt::NoFocus);
        FrozenScreenOverlay::AddButtonShadow(button);
    }
}

screenShotWidget::~screenShotWidget() = default;

void screenShotWidget::BuildForm() {
    setObjectName(QStringLiteral("screenShotWidget"));
    setWindowTitle(tr("截图"));
    resize(400, 300);
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("widget_btn"));
    m_bar->setGeometry(70, 120, 111, 66);
    m_bar->setMinimumSize(111, 66);
    QFont barFont(QStringLiteral("黑体"), 12);
    barFont.setBold(true);
    m_bar->setFont(barFont);
    auto* form = new QFormLayout(m_bar);
    form->setHorizontalSpacing(6);
    form->setVerticalSpacing(6);
    form->setContentsMargins(9, 9, 9, 9);
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("hlayout_btn"));
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    const QFont buttonFont(QStringLiteral("微软雅黑"), 10);
    m_saveBtn = new QPushButton(m_bar);
    m_saveBtn->setObjectName(QStringLiteral("pushButton_screenshot"));
    auto* separator = new QWidget(m_bar);
    separator->setObjectName(QStringLiteral("widget"));
    separator->setStyleSheet(
        QStringLiteral("QWidget{background-color:#DFDFDF;max-width:1px;min-width:1px;}"));
    m_closeBtn = new QPushButton(m_bar);
    m_closeBtn->setObjectName(QStringLiteral("pushButton_screenshot_close"));
    for (QPushButton* button : {m_saveBtn, m_closeBtn}) {
        button->setMinimumSize(44, 44);
        button->setFont(buttonFont);
    }
    row->addWidget(m_saveBtn);
    row->addWidget(separator);
    row->addWidget(m_closeBtn);
    form->addRow(row);

    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("label_screenshot_error"));
    m_errorLabel->hide();
    QMetaObject::connectSlotsByName(this);
}

void screenShotWidget::PlaceBarBelow() {
    m_barRect.moveTopRight(QPoint(m_selection.right() - 16, m_selection.bottom() + 4));
}

void screenShotWidget::PlaceBarAbove(int gap) {
    m_barRect.moveBottomRight(QPoint(m_selection.right() - 16, m_selection.top() - gap));
}

void screenShotWidget::ApplyBar() {
    m_bar->setGeometry(m_barRect);
    PlaceErrorLabel();
}

void screenShotWidget::grabScreen() {
    *m_grab = PrimaryScreenGrab::GrabAfterHide();
}

void screenShotWidget::showOverScreen() {
    FrozenScreenOverlay::ShowOverScreen(this, g_shotGrabbed, [this] { *m_grab = PrimaryScreenGrab::GrabNow(); });
}

bool screenShotWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != this)
        return QDialog::eventFilter(watched, event);
    if (FrozenScreenOverlay::HandleActivation(this, event, g_shotGrabbed, m_grabbing, [this] { grabScreen(); }))
        return true;
    return QDialog::eventFilter(watched, event);
}

void screenShotWidget::keyPressEvent(QKeyEvent*) {
    // Only the close button and a save end the tool; Escape included.
}

qreal screenShotWidget::Ratio() const {
    return devicePixelRatioF();
}

QPoint screenShotWidget::ToPixels(const QPointF& logical) const {
    // Exact for every pointer position: the window system reports native
    // pixels, which the scale turns into fractions of window pixels.
    return QPoint(int(std::lround(logical.x() * Ratio())), int(std::lround(logical.y() * Ratio())));
}

void screenShotWidget::SetSelectionPx(const QRect& px) {
    m_selectionPx = px;
    const qreal ratio = Ratio();
    m_selection = QRectF(px.x() / ratio, px.y() / ratio, px.width() / ratio, px.height() / ratio).toRect();
}

void screenShotWidget::mousePressEvent(QMouseEvent* event) {
    qDebug() << "鼠标事件";
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        const QPoint at = ToPixels(event->screenPos());
        m_pressOffset = at - m_selectionPx.center();
        // A corner drag spans the selection between the pointer and the
        // opposite corner, so dragging past that corner turns the selection
        // round instead of inside out.
        const QRect& s = m_selectionPx;
        const QPoint farEnd(s.x() + s.width(), s.y() + s.height());
        switch (m_dragMode) {
        case CornerHitTest::TopLeft: m_anchorPx = farEnd; break;
        case CornerHitTest::TopRight: m_anchorPx = QPoint(s.x(), farEnd.y()); break;
        case CornerHitTest::BottomLeft: m_anchorPx = QPoint(farEnd.x(), s.y()); break;
        case CornerHitTest::BottomRight: m_anchorPx = s.topLeft(); break;
        default: break;
        }
    }
    QDialog::mousePressEvent(event);
}

void screenShotWidget::mouseReleaseEvent(QMouseEvent* event) {
    m_pressed = false;
    QDialog::mouseReleaseEvent(event);
}

void screenShotWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint g = event->globalPos();
    if (!m_pressed) {
        // The corners a user grabs are the selection's outer corners.
        Qt::CursorShape shape = Qt::ArrowCursor;
        m_dragMode = CornerHitTest::At(m_selection.adjusted(0, 0, 1, 1), g, &shape);
        setCursor(shape);
        return;
    }
    const QPoint at = ToPixels(event->screenPos());
    switch (m_dragMode) {
    case CornerHitTest::TopLeft:
    case CornerHitTest::TopRight:
    case CornerHitTest::BottomLeft:
    case CornerHitTest::BottomRight: {
        // The pointer is a corner of the selection: from the anchor to it,
        // so a drag over 400 x 300 pixels frames 400 x 300, never nothing.
        const QPoint from(std::min(m_anchorPx.x(), at.x()), std::min(m_anchorPx.y(), at.y()));
        const QSize size(std::max(1, std::abs(at.x() - m_anchorPx.x())), std::max(1, std::abs(at.y() - m_anchorPx.y())));
        SetSelectionPx(QRect(from, size));
        PlaceBarBelow();
        if (m_dragMode == CornerHitTest::BottomRight && m_barRect.bottom() >= m_desktopHeight)
            PlaceBarAbove(4);
        break;
    }
    default: {
        const QPoint t = at - m_pressOffset;
        QRect px = m_selectionPx;
        const int halfWidth = px.width() / 2;
        const int halfHeight = px.height() / 2;
        const int desktopWidth = int(std::lround(m_desktopWidth * Ratio()));
        const int desktopHeight = int(std::lround(m_desktopHeight * Ratio()));
        if (t.x() - halfWidth >= 0 && t.x() + halfWidth <= desktopWidth) {
            px.moveCenter(QPoint(t.x(), px.center().y()));
            SetSelectionPx(px);
            PlaceBarBelow();
            if (m_barRect.bottom() >= m_desktopHeight)
                PlaceBarAbove(20);
            event->accept();
        }
        if (t.y() - halfHeight >= 0 && t.y() + halfHeight <= desktopHeight) {
            px.moveCenter(QPoint(px.center().x(), t.y()));
            SetSelectionPx(px);
            PlaceBarBelow();
            if (m_barRect.bottom() >= m_desktopHeight)
                PlaceBarAbove(20);
            event->accept();
        }
        break;
    }
    }
    ApplyBar();
    QDialog::mouseMoveEvent(event);
    update();
}

void screenShotWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, *m_grab);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal ratio = Ratio();
    const QRect& px = m_selectionPx;
    FrozenScreenOverlay::PaintFrame(
        painter, QRectF(px.x() / ratio, px.y() / ratio, px.width() / ratio, px.height() / ratio));
}

QString screenShotWidget::SaveNewShot(const QImage& image, const QString& folder, const QString& name,
                                      const QString& format, bool* ok) {
    // Two saves within one second share the time in their names: the later one gets a
    // counter instead of overwriting the first.
    const QString wanted = name + QLatin1Char('.') + format;
    NewFile created = NewFile::Create(QFile::encodeName(folder).toStdString(), QFile::encodeName(wanted).toStdString());
    *ok = false;
    if (!created.IsOpen())
        return folder + QLatin1Char('/') + wanted;
    const QString path = QFile::decodeName(QByteArray::fromStdString(created.Path()));
    QFile file;
    *ok = !image.isNull() && file.open(created.Fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle) &&
          image.save(&file, format.toLatin1().constData()) && file.flush();
    file.close();
    *ok = *ok && created.Close();
    if (!*ok)
        created.Discard();
    return path;
}

QString screenShotWidget::SaveFolder() {
    // The folder the settings window shows and changes; the bridge's key
    // (stored with its default when absent) only where the board never
    // wrote its INI file.
    const QString chosen = WhiteboardIniFile::Read(QStringLiteral("cutdirectory"));
    if (!chosen.isEmpty())
        return chosen;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return SettingsGetString(kPathKey, desktop, true);
}

QString screenShotWidget::SaveFormat() {
    // The settings window's format ("PNG", "JPEG", ...) as the extension,
    // in lower case as files carry it; the bridge's key as for the folder.
    const QString chosen = WhiteboardIniFile::Read(QStringLiteral("picformat")).simplified();
    if (!chosen.isEmpty())
        return chosen.toLower();
    return ScreenshotFormat();
}

void screenShotWidget::on_pushButton_screenshot_clicked() {
    qDebug() << "------------------------------screen";
    const QString folder = SaveFolder();
    const QString format = SaveFormat();
    // The picture has native pixels: the selection's own, not the window's.
    *m_cut = m_grab->copy(m_selectionPx);
    // A fresh account may not have its desktop folder yet.
    QDir().mkpath(folder);
    bool saved = false;
    m_lastSavePath = SaveNewShot(*m_cut, folder, NowAsFileName(), format, &saved);
    qDebug() << m_lastSavePath;
    if (!saved) {
        // Not a success: the tool stays, says so, and the user can save
        // again (after choosing another selection or folder) or close it;
        // the clipboard keeps what it held.
        qWarning() << "screenshot not written:" << m_lastSavePath;
        ShowSaveError(m_lastSavePath);
        emit sg_savefailed(m_lastSavePath);
        return;
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setImage(*m_cut, QClipboard::Clipboard);
    emit sg_saved(m_lastSavePath);
    emit sg_screenimage(*m_cut);
    emit sg_transtochoose();
    close();
    emit sg_screenexit();
}

void screenShotWidget::ShowSaveError(const QString& path) {
    m_errorLabel->setText(tr("截图保存失败: %1").arg(QDir::toNativeSeparators(path)));
    m_errorLabel->adjustSize();
    // Shown before it is placed: a hidden label is not placed.
    m_errorLabel->show();
    m_errorLabel->raise();
    PlaceErrorLabel();
}

void screenShotWidget::PlaceErrorLabel() {
    if (!m_errorLabel || m_errorLabel->isHidden())
        return;
    QRect r = m_errorLabel->geometry();
    r.moveTopRight(QPoint(m_barRect.right(), m_barRect.top() + m_bar->height() + 4));
    if (r.bottom() > height())
        r.moveBottomRight(QPoint(m_barRect.right(), m_barRect.top() - 4));
    m_errorLabel->setGeometry(r);
}

void screenShotWidget::on_pushButton_screenshot_close_clicked() {
    close();
    emit sg_screenexit();
}

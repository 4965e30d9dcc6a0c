#include "screenShotWidget.h"

#include <QClipboard>
#include <QDateTime>
#include <QDebug>
#include <QDir>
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
#include <string>

#include "CornerHitTest.h"
#include "FrozenScreenOverlay.h"
#include "PrimaryScreenGrab.h"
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

    m_selection = QRect(200, 200, 300, 300);
    const QSize desktop = PrimaryScreenGrab::DesktopSize();
    m_desktopWidth = desktop.width();
    m_desktopHeight = desktop.height();
    m_selection.moveCenter(QPoint(m_desktopWidth / 2, m_desktopHeight / 2));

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
    setWindowTitle(QStringLiteral("screenShotWidget"));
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

void screenShotWidget::mousePressEvent(QMouseEvent* event) {
    qDebug() << "鼠标事件";
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_pressOffset = event->globalPos() - m_selection.center();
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
        Qt::CursorShape shape = Qt::ArrowCursor;
        m_dragMode = CornerHitTest::At(m_selection, g, &shape);
        setCursor(shape);
        return;
    }
    switch (m_dragMode) {
    case CornerHitTest::TopLeft:
        m_selection.setLeft(g.x());
        m_selection.setTop(g.y());
        PlaceBarBelow();
        break;
    case CornerHitTest::TopRight:
        m_selection.setTop(g.y());
        m_selection.setRight(g.x());
        PlaceBarBelow();
        break;
    case CornerHitTest::BottomLeft:
        m_selection.setBottom(g.y());
        m_selection.setLeft(g.x());
        PlaceBarBelow();
        break;
    case CornerHitTest::BottomRight:
        m_selection.setBottom(g.y());
        m_selection.setRight(g.x());
        PlaceBarBelow();
        if (m_barRect.bottom() >= m_desktopHeight)
            PlaceBarAbove(4);
        break;
    default: {
        const QPoint t = g - m_pressOffset;
        const int halfWidth = m_selection.width() / 2;
        const int halfHeight = m_selection.height() / 2;
        if (t.x() - halfWidth >= 0 && t.x() + halfWidth <= m_desktopWidth) {
            m_selection.moveCenter(QPoint(t.x(), m_selection.center().y()));
            PlaceBarBelow();
            if (m_barRect.bottom() >= m_desktopHeight)
                PlaceBarAbove(20);
            event->accept();
        }
        if (t.y() - halfHeight >= 0 && t.y() + halfHeight <= m_desktopHeight) {
            m_selection.moveCenter(QPoint(m_selection.center().x(), t.y()));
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
    FrozenScreenOverlay::PaintFrame(painter, m_selection);
}

QString screenShotWidget::UniqueShotPath(const QString& folder, const QString& name, const QString& format) {
    // Two saves within one second share the time in their names: the later
    // one gets a counter instead of overwriting the first.
    QString path = folder + QLatin1Char('/') + name + QLatin1Char('.') + format;
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = folder + QLatin1Char('/') + name + QStringLiteral("(%1).").arg(n) + format;
    return path;
}

void screenShotWidget::on_pushButton_screenshot_clicked() {
    qDebug() << "------------------------------screen";
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString folder = SettingsGetString(kPathKey, desktop, true);
    const QString format = ScreenshotFormat();
    *m_cut = m_grab->copy(m_selection);
    // A fresh account may not have its desktop folder yet.
    QDir().mkpath(folder);
    m_lastSavePath = UniqueShotPath(folder, NowAsFileName(), format);
    qDebug() << m_lastSavePath;
    // The picture is on the clipboard whatever becomes of the file.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setImage(*m_cut, QClipboard::Clipboard);
    if (m_cut->isNull() || !m_cut->save(m_lastSavePath)) {
        // Not a success: the tool stays, says so, and the user can save
        // again (after choosing another selection or folder) or close it.
        qWarning() << "screenshot not written:" << m_lastSavePath;
        ShowSaveError(m_lastSavePath);
        emit sg_savefailed(m_lastSavePath);
        return;
    }
    emit sg_screenimage(*m_cut);
    emit sg_transtochoose();
    close();
    emit sg_screenexit();
}

void screenShotWidget::ShowSaveError(const QString& path) {
    m_errorLabel->setText(tr("截图保存失败: %1").arg(QDir::toNativeSeparators(path)));
    m_errorLabel->adjustSize();
    PlaceErrorLabel();
    m_errorLabel->show();
    m_errorLabel->raise();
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

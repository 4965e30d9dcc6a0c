#include "ZoomWidget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>
#include <cstdlib>

#include "CornerHitTest.h"
#include "FrozenScreenOverlay.h"
#include "PrimaryScreenGrab.h"

bool g_zoomGrabbed = false;

namespace {

constexpr int kMinLensExtent = 200;

}  // namespace

ZoomWidget::ZoomWidget(QWidget* parent) : QDialog(parent) {
    BuildForm();
    m_grab = std::make_unique<QImage>();
    m_lens = QRect(100, 100, 408, 329);
    m_barRect = QRect(200, 200, 111, 66);
    m_zoomFactor = 2.0f;
    setMouseTracking(true);

    const QSize desktop = PrimaryScreenGrab::DesktopSize();
    m_desktopHeight = desktop.height();
    m_desktopWidth = desktop.width();
    m_lens.moveCenter(QPoint(m_desktopWidth / 2, m_desktopHeight / 2));
    PlaceBar();

    FrozenScreenOverlay::Prepare(this);
    installEventFilter(this);
    for (QPushButton* button : {m_turnOffBtn, m_closeBtn}) {
        FrozenScreenOverlay::AddButtonShadow(button);
        button->setFocusPolicy(Qt::NoFocus);
    }
}

ZoomWidget::~ZoomWidget() = default;

void ZoomWidget::BuildForm() {
    setObjectName(QStringLiteral("ZoomWidget"));
    setWindowTitle(tr("放大镜"));
    resize(400, 300);
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("widget_btn"));
    m_bar->setGeometry(140, 130, 111, 66);
    m_bar->setMinimumSize(111, 66);
    auto* outer = new QHBoxLayout(m_bar);
    outer->setSpacing(6);
    outer->setContentsMargins(11, 11, 11, 11);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->setContentsMargins(2, 2, 2, 2);
    m_turnOffBtn = new QPushButton(m_bar);
    m_turnOffBtn->setObjectName(QStringLiteral("pushButton_zoom_turnoff"));
    m_turnOffBtn->setMinimumSize(44, 44);
    m_turnOffBtn->setIconSize(QSize(32, 32));
    m_turnOffBtn->setCheckable(true);
    auto* separator = new QWidget(m_bar);
    separator->setObjectName(QStringLiteral("widget"));
    separator->setStyleSheet(
        QStringLiteral("QWidget{background-color:#DFDFDF;max-width:4px;min-width:4px;}"));
    m_closeBtn = new QPushButton(m_bar);
    m_closeBtn->setObjectName(QStringLiteral("pushButton_zoom_close"));
    m_closeBtn->setMinimumSize(44, 44);
    row->addWidget(m_turnOffBtn);
    row->addWidget(separator);
    row->addWidget(m_closeBtn);
    outer->addLayout(row);
    QMetaObject::connectSlotsByName(this);
}

void ZoomWidget::PlaceBar() {
    m_barRect.moveCenter(QPoint(m_lens.center().x(), m_lens.bottom() + 29));
    m_bar->setGeometry(m_barRect);
}

void ZoomWidget::updateImage() {
    *m_grab = PrimaryScreenGrab::GrabAfterHide();
}

void ZoomWidget::showOverScreen() {
    FrozenScreenOverlay::ShowOverScreen(this, g_zoomGrabbed, [this] { *m_grab = PrimaryScreenGrab::GrabNow(); });
}

bool ZoomWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != this)
        return QDialog::eventFilter(watched, event);
    if (FrozenScreenOverlay::HandleActivation(this, event, g_zoomGrabbed, m_grabbing, [this] { updateImage(); }))
        return true;
    return QDialog::eventFilter(watched, event);
}

void ZoomWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        close();
}

void ZoomWidget::on_pushButton_zoom_turnoff_clicked() {
    m_lightsOff = !m_lightsOff;
    m_turnOffBtn->setChecked(m_lightsOff);
    update();
}

void ZoomWidget::on_pushButton_zoom_close_clicked() {
    close();
    emit sg_exit();
}

void ZoomWidget::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    if (delta > 0) {
        if (m_zoomFactor <= 4.0f)
            m_zoomFactor = float(double(m_zoomFactor) + 0.2);
    } else {
        if (m_zoomFactor >= 1.0f)
            m_zoomFactor = float(double(m_zoomFactor) - 0.2);
    }
    update();
}

void ZoomWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_pressCenter = m_lens.center();
    m_pressOffset = event->globalPos() - m_lens.center();
    QDialog::mousePressEvent(event);
}

void ZoomWidget::mouseReleaseEvent(QMouseEvent* event) {
    m_pressed = false;
    m_dragMode = 4;
    releaseMouse();
    setCursor(Qt::ArrowCursor);
    QDialog::mouseReleaseEvent(event);
}

void ZoomWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint g = event->globalPos();
    if (!m_pressed) {
        Qt::CursorShape shape = Qt::ArrowCursor;
        m_dragMode = CornerHitTest::At(m_lens, g, &shape);
        setCursor(shape);
        return;
    }
    const QPoint c = m_pressCenter;
    const QPoint m = mapToGlobal(QPoint(2 * c.x() - g.x(), 2 * c.y() - g.y()));
    const int w = 2 * std::abs(g.x() - c.x());
    const int h = 2 * std::abs(g.y() - c.y());
    const bool widthFits = w >= kMinLensExtent && w <= m_desktopWidth;
    const bool heightFits = h >= kMinLensExtent && h <= m_desktopHeight;

    switch (m_dragMode) {
    case CornerHitTest::TopLeft:
    case CornerHitTest::BottomLeft:
        if (widthFits && g.x() < c.x()) {
            m_lens.setLeft(g.x());
            m_lens.setRight(m.x());
        }
        break;
    case CornerHitTest::TopRight:
    case CornerHitTest::BottomRight:
        if (widthFits && g.x() > c.x()) {
            m_lens.setLeft(m.x());
            m_lens.setRight(g.x());
        }
        break;
    default:
        break;
    }
    switch (m_dragMode) {
    case CornerHitTest::TopLeft:
    case CornerHitTest::TopRight:
        if (heightFits && g.y() < c.y()) {
            m_lens.setTop(g.y());
            m_lens.setBottom(m.y());
        }
        break;
    case CornerHitTest::BottomLeft:
    case CornerHitTest::BottomRight:
        if (heightFits && g.y() > c.y()) {
            m_lens.setTop(m.y());
            m_lens.setBottom(g.y());
        }
        break;
    default: {
        const QPoint t = g - m_pressOffset;
        if (t.x() >= 0 && t.x() <= m_desktopWidth)
            m_lens.moveCenter(QPoint(t.x(), m_lens.center().y()));
        if (t.y() >= 0 && t.y() <= m_desktopHeight)
            m_lens.moveCenter(QPoint(m_lens.center().x(), t.y()));
        event->accept();
        break;
    }
    }
    PlaceBar();
    QDialog::mouseMoveEvent(event);
    update();
}

void ZoomWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, *m_grab);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_lightsOff)
        painter.fillRect(rect(), Qt::black);

    // The picture has the screen's native pixels, the lens the window's:
    // under a scale factor the part around the lens centre is that many
    // native pixels further in.
    const QRectF target(m_lens);
    const qreal ratio = m_grab->devicePixelRatio();
    QRectF source(0, 0, target.width() * ratio / m_zoomFactor, target.height() * ratio / m_zoomFactor);
    source.moveCenter(target.center() * ratio);
    painter.drawImage(target, *m_grab, source);

    FrozenScreenOverlay::PaintFrame(painter, m_lens);
}

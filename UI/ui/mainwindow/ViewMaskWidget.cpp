#include "ViewMaskWidget.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <algorithm>
#include <QLabel>
#include <QMouseEvent>
#include <QTimerEvent>

#include "MainWindowResources.h"
#include "OpenGLWidget.h"
#include "PainterWidget.h"
#include "QssManager.h"
#include "corelink.h"
#include "ui_ViewMaskWidget.h"

ViewMaskWidget::ViewMaskWidget(QWidget* parent) : QWidget(parent), ui_(new Ui::ViewMaskWidget)
{
    MainWindowResources::Use();
    ui_->setupUi(this);
    setMouseTracking(true);
    ui_->widget->setMouseTracking(true);
    // The strip stays while the pointer is on it: a move over its band or a
    // hover over its buttons counts as a move over the picture. Otherwise it
    // could go away under a pointer resting on its button, and the click
    // that followed landed on the picture.
    ui_->widget_mask_bottom->setMouseTracking(true);
    ui_->widget_mask_tool->setMouseTracking(true);
    for (QWidget* button : {static_cast<QWidget*>(ui_->pushButton_show_fullscreen),
                            static_cast<QWidget*>(ui_->pushButton_show_normal)}) {
        button->setAttribute(Qt::WA_Hover, true);
        button->installEventFilter(this);
    }
    // In the loading label's place: the two never show together.
    interrupted_ = new QLabel(ui_->widget);
    interrupted_->setObjectName(QStringLiteral("label_interrupted"));
    interrupted_->setTextFormat(Qt::PlainText);
    interrupted_->setAlignment(Qt::AlignCenter);
    interrupted_->hide();
    ui_->gridLayout->addWidget(interrupted_, 1, 1, Qt::AlignCenter);
    (new QssManager(this, false))->Load(QStringLiteral(":/qss/parts/view-mask-widget.css"));
    timerId_ = startTimer(kTickMs, Qt::CoarseTimer);
    loadingShown_ = !ui_->label_loading_video->isHidden();
}

ViewMaskWidget::~ViewMaskWidget() { delete ui_; }

ViewMaskWidget* ViewMaskWidget::OverRenderer(QWidget* openGLPlace, PainterWidget* painter, bool useOpenGL,
                                             OpenGLWidget** openGL)
{
    auto* overlay = new ViewMaskWidget;
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(overlay);
    *openGL = nullptr;
    if (useOpenGL) {
        openGLPlace->show();
        painter->hide();
        *openGL = new OpenGLWidget(openGLPlace);
        openGLPlace->layout()->addWidget(*openGL);
        (*openGL)->setLayout(grid);
    } else {
        openGLPlace->hide();
        painter->show();
        painter->setLayout(grid);
    }
    return overlay;
}

void ViewMaskWidget::SetMode(int mode)
{
    mode_ = mode;
    loadingShown_ = false;
    ui_->label_loading_video->hide();
    switch (mode) {
    case kHostMode:
        ui_->widget_mask_tool->hide();
        break;
    case kViewerMode:
        ui_->pushButton_show_fullscreen->show();
        ui_->pushButton_show_normal->hide();
        // Shown for the full delay, as after a move: stamped with nothing, the
        // next tick would take it away again at once.
        ShowToolStrip();
        break;
    case kFullScreenMode:
        ui_->pushButton_show_fullscreen->hide();
        ui_->pushButton_show_normal->show();
        ShowToolStrip();
        break;
    default:
        break;
    }
}

void ViewMaskWidget::SetLoading(bool loading)
{
    if (loadingShown_.exchange(loading) == loading)
        return;
    QMetaObject::invokeMethod(ui_->label_loading_video, loading ? "show" : "hide", Qt::AutoConnection);
}

bool ViewMaskWidget::LoadingVisible() const { return !ui_->label_loading_video->isHidden(); }

bool ViewMaskWidget::ToolStripVisible() const { return !ui_->widget_mask_tool->isHidden(); }

void ViewMaskWidget::SetInterrupted(bool interrupted, qint64 elapsedMs)
{
    if (!interrupted) {
        interrupted_->hide();
        return;
    }
    interruptedOffsetMs_ = std::max<qint64>(0, elapsedMs);
    interruptedClock_.start();
    // Over the last picture: the loading label says something else.
    SetLoading(false);
    UpdateInterruptedText();
    interrupted_->show();
}

bool ViewMaskWidget::InterruptedVisible() const { return !interrupted_->isHidden(); }

QString ViewMaskWidget::InterruptedText() const { return interrupted_->text(); }

void ViewMaskWidget::UpdateInterruptedText()
{
    const qint64 seconds = (interruptedOffsetMs_ + interruptedClock_.elapsed()) / 1000;
    const QString elapsed = seconds >= 3600 ? QStringLiteral("%1:%2:%3")
                                                  .arg(seconds / 3600)
                                                  .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                                  .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                                            : QStringLiteral("%1:%2")
                                                  .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                                                  .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    interrupted_->setText(tr("网络中断，正在重新连接…") + QLatin1Char('\n') + elapsed);
}

void ViewMaskWidget::ShowToolStrip()
{
    ui_->widget_mask_tool->show();
    lastMoveUs_ = Now();
}

void ViewMaskWidget::SetClock(Clock clock) { clock_ = std::move(clock); }

int64_t ViewMaskWidget::Now() const
{
    if (clock_)
        return clock_();
    if (CD && CD->utility)
        return CD->utility->Now(1);
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

bool ViewMaskWidget::PointerOnToolStrip() const
{
    for (const QAbstractButton* button : {static_cast<const QAbstractButton*>(ui_->pushButton_show_fullscreen),
                                          static_cast<const QAbstractButton*>(ui_->pushButton_show_normal)})
        if (button->isVisible() && (button->underMouse() || button->isDown()))
            return true;
    return ui_->widget_mask_tool->isVisible() && ui_->widget_mask_tool->underMouse();
}

bool ViewMaskWidget::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::MouseButtonPress:
        if (mode_ == kViewerMode || mode_ == kFullScreenMode)
            lastMoveUs_ = Now();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ViewMaskWidget::CheckToolStrip()
{
    if (PointerOnToolStrip()) {
        lastMoveUs_ = Now();
        return;
    }
    const int64_t idle = Now() - lastMoveUs_;
    if (idle >= kHideAfterUs && !ui_->widget_mask_tool->isHidden())
        ui_->widget_mask_tool->hide();
}

void ViewMaskWidget::on_pushButton_show_normal_clicked() { emit ShowNormalRequested(); }

void ViewMaskWidget::on_pushButton_show_fullscreen_clicked() { emit ShowFullScreenRequested(); }

void ViewMaskWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (mode_ == kViewerMode || mode_ == kFullScreenMode)
        ShowToolStrip();
    QWidget::mouseMoveEvent(event);
}

void ViewMaskWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == timerId_) {
        CheckToolStrip();
        if (InterruptedVisible())
            UpdateInterruptedText();
    } else
        QWidget::timerEvent(event);
}

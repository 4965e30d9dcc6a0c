#include "ViewMaskWidget.h"

#include <QDateTime>
#include <QGridLayout>
#include <QMouseEvent>
#include <QTimerEvent>

#include "MainWindowResources.h"
#include "OpenGLWidget.h"
#include "PainterWidget.h"
#include "QJScreenShare.h"
#include "QssManager.h"
#include "corelink.h"
#include "ui_ViewMaskWidget.h"

ViewMaskWidget::ViewMaskWidget(QWidget* parent) : QWidget(parent), ui_(new Ui::ViewMaskWidget)
{
    MainWindowResources::Use();
    ui_->setupUi(this);
    setMouseTracking(true);
    ui_->widget->setMouseTracking(true);
    (new QssManager(this, false))->Load(QStringLiteral(":/qss/parts/view-mask-widget.css"));
    timerId_ = startTimer(kTickMs, Qt::CoarseTimer);
    loadingShown_ = !ui_->label_loading_video->isHidden();
}

ViewMaskWidget::~ViewMaskWidget() { delete ui_; }

ViewMaskWidget* ViewMaskWidget::OverRenderer(QWidget* openGLPlace, PainterWidget* painter, OpenGLWidget** openGL)
{
    auto* overlay = new ViewMaskWidget;
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(overlay);
    const QJScreenShare* app = QJScreenShare::Instance();
    *openGL = nullptr;
    if (app && app->UseOpenGL()) {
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

void ViewMaskWidget::CheckToolStrip()
{
    const int64_t idle = Now() - lastMoveUs_;
    if (idle >= kHideAfterUs && !ui_->widget_mask_tool->isHidden())
        ui_->widget_mask_tool->hide();
}

void ViewMaskWidget::on_pushButton_show_normal_clicked()
{
    if (QJScreenShare* app = QJScreenShare::Instance())
        app->ExitFullScreen();
}

void ViewMaskWidget::on_pushButton_show_fullscreen_clicked()
{
    if (QJScreenShare* app = QJScreenShare::Instance())
        app->ShowFullScreen();
}

void ViewMaskWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (mode_ == kViewerMode || mode_ == kFullScreenMode)
        ShowToolStrip();
    QWidget::mouseMoveEvent(event);
}

void ViewMaskWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == timerId_)
        CheckToolStrip();
    else
        QWidget::timerEvent(event);
}

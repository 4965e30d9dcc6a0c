#include "FullScreenViewWidget.h"

#include <QKeyEvent>

#include "I420Frame.h"
#include "MainWindowResources.h"
#include "OpenGLWidget.h"
#include "PainterWidget.h"
#include "ViewMaskWidget.h"
#include "ui_FullScreenViewWidget.h"


FullScreenViewWidget::FullScreenViewWidget(bool useOpenGL, QWidget* parent)
    : QWidget(parent), ui_(new Ui::FullScreenViewWidget)
{
    MainWindowResources::Use();
    ui_->setupUi(this);
    setWindowTitle(tr("QJ屏幕共享"));
    // A pupil watching need not have clicked into the window for its buttons to say
    // what they do.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    overlay_ = ViewMaskWidget::OverRenderer(ui_->widget_full_opengl, ui_->widget_full_painter, useOpenGL, &openGL_);
    connect(overlay_, &ViewMaskWidget::ShowNormalRequested, this, &FullScreenViewWidget::ExitRequested);
    overlay_->show();
    overlay_->SetMode(ViewMaskWidget::kFullScreenMode);
}

FullScreenViewWidget::~FullScreenViewWidget() { delete ui_; }

QWidget* FullScreenViewWidget::PictureArea() const
{
    return openGL_ ? ui_->widget_full_opengl : static_cast<QWidget*>(ui_->widget_full_painter);
}

void FullScreenViewWidget::SetLoading() { overlay_->SetLoading(true); }

void FullScreenViewWidget::ShowVideoFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY,
                                          int strideU, int strideV, int width, int height)
{
    const I420Frame frame{y, u, v, strideY, strideU, strideV, width, height};
    if (openGL_)
        openGL_->ShowVideoFrame(frame);
    else
        ui_->widget_full_painter->ShowVideoFrame(frame);
    overlay_->SetLoading(false);
}

void FullScreenViewWidget::ShowPictureOf(OpenGLWidget* openGL, PainterWidget* painter)
{
    VideoFrameBuffer* source = openGL ? &openGL->Frames() : painter ? &painter->Frames() : nullptr;
    if (!source)
        return;
    if (openGL_ ? openGL_->ShowPictureOf(*source) : ui_->widget_full_painter->ShowPictureOf(*source))
        overlay_->SetLoading(false);
}

void FullScreenViewWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setFocusPolicy(Qt::StrongFocus);
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void FullScreenViewWidget::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    if (event->key() == Qt::Key_Escape)
        emit ExitRequested();
}

/*
 * Builds the see-through overlay that sits on a video renderer and switches its notices and tool
 * strip. The constructor adds two labels to the form's grid, the interruption notice in the
 * loading label's cell and the switching notice in the top cell, and starts a coarse timer that
 * refreshes the notice's elapsed time while it is shown. OverRenderer chooses the OpenGL or
 * painter renderer and hangs a new overlay on it in a zero-margin grid. SetLoading may run on any
 * thread: the atomic loadingShown_ drops repeated requests, and the label's show or hide is
 * invoked through the meta-object system so that it runs on the widget's thread.
 */
#include "ViewMaskWidget.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTimerEvent>

#include <algorithm>

#include "MainWindowResources.h"
#include "OpenGLWidget.h"
#include "PainterWidget.h"
#include "QssManager.h"
#include "ui_ViewMaskWidget.h"

ViewMaskWidget::ViewMaskWidget(QWidget* parent) : QWidget(parent), ui_(new Ui::ViewMaskWidget)
{
    MainWindowResources::Use();
    ui_->setupUi(this);
    // The glyph's picture holds a gap on its right, so the word does not touch it.
    const QSize glyph(qRound(18 * g_dpiScale), qRound(14 * g_dpiScale));
    ui_->pushButton_show_fullscreen->setIcon(QIcon(QStringLiteral(":/image/center-widget/fullscreen_glyph.png")));
    ui_->pushButton_show_fullscreen->setToolTip(tr("全屏观看，按 Esc 退出"));
    ui_->pushButton_show_normal->setIcon(QIcon(QStringLiteral(":/image/center-widget/normal_glyph.png")));
    ui_->pushButton_show_normal->setToolTip(tr("退出全屏（Esc）"));
    // Both buttons get the same scaled glyph size and never take keyboard focus, so a click on the
    // overlay leaves focus where it was.
    for (QPushButton* button : {ui_->pushButton_show_fullscreen, ui_->pushButton_show_normal}) {
        button->setIconSize(glyph);
        button->setFocusPolicy(Qt::NoFocus);
    }
    // In the loading label's place: the two never show together.
    interrupted_ = new QLabel(ui_->widget);
    interrupted_->setObjectName(QStringLiteral("label_interrupted"));
    interrupted_->setTextFormat(Qt::PlainText);
    interrupted_->setAlignment(Qt::AlignCenter);
    interrupted_->hide();
    ui_->gridLayout->addWidget(interrupted_, 1, 1, Qt::AlignCenter);
    // At the top, so that the picture it stands over stays in sight.
    switching_ = new QLabel(tr("正在切换共享内容…"), ui_->widget);
    switching_->setObjectName(QStringLiteral("label_switching"));
    switching_->setTextFormat(Qt::PlainText);
    switching_->setAlignment(Qt::AlignCenter);
    switching_->hide();
    ui_->gridLayout->addWidget(switching_, 0, 1, Qt::AlignHCenter | Qt::AlignTop);
    (new QssManager(this, false))->Load(QStringLiteral(":/qss/parts/view-mask-widget.css"));
    // The timer runs for the widget's whole life; timerEvent does work on a tick only while the
    // interruption notice is visible.
    timerId_ = startTimer(kTickMs, Qt::CoarseTimer);
    // loadingShown_ starts true in the header and is matched here to what the form actually shows,
    // so the first SetLoading compares against the label's real state.
    loadingShown_ = !ui_->label_loading_video->isHidden();
}

ViewMaskWidget::~ViewMaskWidget() { delete ui_; }

ViewMaskWidget* ViewMaskWidget::OverRenderer(QWidget* openGLPlace, PainterWidget* painter, bool useOpenGL,
                                             OpenGLWidget** openGL)
{
    // Created without a parent; it is reparented to the renderer when the grid below becomes that
    // widget's layout.
    auto* overlay = new ViewMaskWidget;
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(overlay);
    *openGL = nullptr;
    if (useOpenGL) {
        openGLPlace->show();
        painter->hide();
        *openGL = new OpenGLWidget(openGLPlace);
        // openGLPlace must already carry a layout, since the new OpenGLWidget is added to it
        // directly.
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
    // The label is hidden directly and the atomic cleared with it, so a later SetLoading(true)
    // sees a change and posts the show again.
    loadingShown_ = false;
    ui_->label_loading_video->hide();
    switch (mode) {
    case kHostMode:
        ui_->widget_mask_tool->hide();
        break;
    case kViewerMode:
        ui_->pushButton_show_fullscreen->show();
        ui_->pushButton_show_normal->hide();
        ui_->widget_mask_tool->show();
        break;
    case kFullScreenMode:
        ui_->pushButton_show_fullscreen->hide();
        ui_->pushButton_show_normal->show();
        ui_->widget_mask_tool->show();
        break;
    // Any other value leaves the strip and both buttons as they were; only the loading state is
    // cleared.
    default:
        break;
    }
}

void ViewMaskWidget::SetLoading(bool loading)
{
    // exchange stores the new wish and returns the old one; when they match nothing is posted.
    // Frames calling SetLoading(false) on every picture therefore post a single hide after a true.
    if (loadingShown_.exchange(loading) == loading)
        return;
    // Invoking the slot by name with AutoConnection runs it at once on the GUI thread and queues
    // it when called from any other thread.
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
    // A negative elapsedMs counts as 0. The clock restarts here, so the shown time is the offset
    // plus the time since this call; a second SetInterrupted(true) starts again from its own
    // offset.
    interruptedOffsetMs_ = std::max<qint64>(0, elapsedMs);
    interruptedClock_.start();
    // Over the last picture: the loading label says something else.
    SetLoading(false);
    UpdateInterruptedText();
    interrupted_->show();
}

bool ViewMaskWidget::InterruptedVisible() const { return !interrupted_->isHidden(); }

void ViewMaskWidget::SetSwitching(bool switching)
{
    if (switching)
        SetLoading(false);
    switching_->setVisible(switching);
}

bool ViewMaskWidget::SwitchingVisible() const { return !switching_->isHidden(); }

QString ViewMaskWidget::InterruptedText() const { return interrupted_->text(); }

void ViewMaskWidget::UpdateInterruptedText()
{
    // Example: an offset of 59500 ms plus 1200 ms on the clock gives 60 s, shown as "01:00"; 3725
    // s passes the hour and gives "1:02:05", minutes and seconds padded to two digits.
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

void ViewMaskWidget::on_pushButton_show_normal_clicked() { emit ShowNormalRequested(); }

void ViewMaskWidget::on_pushButton_show_fullscreen_clicked() { emit ShowFullScreenRequested(); }

void ViewMaskWidget::timerEvent(QTimerEvent* event)
{
    // Only this widget's own tick is handled here; any other timer id goes to the base class.
    if (event->timerId() == timerId_) {
        if (InterruptedVisible())
            UpdateInterruptedText();
    } else
        QWidget::timerEvent(event);
}

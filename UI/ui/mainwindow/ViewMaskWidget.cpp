#include "ViewMaskWidget.h"

#include <QMouseEvent>
#include <QTimerEvent>

ViewMaskWidget::ViewMaskWidget(QWidget* parent) : QWidget(parent), ui_(nullptr) {}
ViewMaskWidget::~ViewMaskWidget() = default;
void ViewMaskWidget::SetMode(int mode) { mode_ = mode; }
void ViewMaskWidget::SetLoading(bool) {}
void ViewMaskWidget::ShowToolStrip() {}
bool ViewMaskWidget::ToolStripVisible() const { return false; }
bool ViewMaskWidget::LoadingVisible() const { return false; }
void ViewMaskWidget::SetClock(Clock clock) { clock_ = std::move(clock); }
void ViewMaskWidget::CheckToolStrip() {}
void ViewMaskWidget::on_pushButton_show_normal_clicked() {}
void ViewMaskWidget::on_pushButton_show_fullscreen_clicked() {}
void ViewMaskWidget::mouseMoveEvent(QMouseEvent*) {}
void ViewMaskWidget::timerEvent(QTimerEvent*) {}
int64_t ViewMaskWidget::Now() const { return clock_ ? clock_() : 0; }

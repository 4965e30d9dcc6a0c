#include "FullScreenViewWidget.h"

#include <QKeyEvent>

FullScreenViewWidget::FullScreenViewWidget(QWidget* parent) : QWidget(parent), ui_(nullptr) {}
FullScreenViewWidget::~FullScreenViewWidget() = default;
void FullScreenViewWidget::SetLoading() {}
void FullScreenViewWidget::ShowVideoFrame(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int, int) {}
void FullScreenViewWidget::keyPressEvent(QKeyEvent* event) { event->accept(); }

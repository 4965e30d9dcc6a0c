// The software video view: the same entry point as OpenGLWidget, for machines or
// settings without OpenGL. Each picture is converted to ARGB at once (libyuv, BT.601);
// the GUI thread repaints every 40 ms with the latest one scaled to fit, black bars
// around it.
#pragma once

#include <QImage>
#include <QMutex>
#include <QWidget>

#include <atomic>

#include "I420Frame.h"

class PainterWidget : public QWidget {
    Q_OBJECT

public:
    explicit PainterWidget(QWidget* parent = nullptr);
    ~PainterWidget() override;

    // Converts the picture and makes it the pending one; a null y clears the view. Any
    // thread. A picture with impossible sizes, or whose image cannot be allocated, is
    // dropped and the previous picture stays.
    void ShowVideoFrame(const I420Frame& frame);

protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage pending_;
    QMutex lock_;
    int timerId_ = 0;
    QImage shown_;
    std::atomic<bool> newFrame_{true};
};

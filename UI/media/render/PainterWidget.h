// The software video view: the same entry point as OpenGLWidget, for machines or
// settings without OpenGL. Any thread may hand it a 4:2:0 picture; it is copied into a
// double buffer at once and the view asks for a repaint. The repaint converts the
// latest picture with libyuv (BT.601) and scales it with a box filter to the size it
// is shown at, centred with black bars; conversion and scaling run once per new
// picture or new size, into buffers that are kept, so a running stream allocates
// nothing per picture. A hidden view only keeps the latest picture.
#pragma once

#include <QImage>
#include <QWidget>

#include <vector>

#include "I420Frame.h"
#include "RepaintRequest.h"
#include "VideoFrameBuffer.h"

class PainterWidget : public QWidget {
    Q_OBJECT

public:
    explicit PainterWidget(QWidget* parent = nullptr);
    ~PainterWidget() override;

    // Copies the picture and makes it the current one; a null y clears the view. Any
    // thread, one producer at a time. A picture with impossible sizes, or whose copy
    // cannot be allocated, is dropped and the previous picture stays.
    void ShowVideoFrame(const I420Frame& frame);
    // GUI thread, while no producer hands this view pictures: shows the newest picture
    // the other view's buffer holds (its Frames()); false when it holds none.
    bool ShowPictureOf(VideoFrameBuffer& other);
    VideoFrameBuffer& Frames() { return frames_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where a picture of that size is shown in the view: the widest or tallest fit
    // that keeps its aspect, centred (an odd remainder goes to the far bar).
    QRect PictureRect(int pictureWidth, int pictureHeight) const;
    // Fills shown_ from the current picture at `size` device pixels. False when there
    // is no memory for it.
    bool Convert(const I420FrameHeader& frame, const QSize& size);

    VideoFrameBuffer frames_;
    RepaintRequest repaint_;
    // The current picture as shown: converted and scaled, alpha opaque (RGB32), so it
    // is drawn by plain copies. Touched only on the GUI thread.
    QImage shown_;
    bool shownValid_ = false;
    // The full-size conversion that the box filter scales from, kept between pictures.
    std::vector<uint8_t> fullSize_;
};

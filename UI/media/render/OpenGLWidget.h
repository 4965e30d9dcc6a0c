// The hardware video view. Any thread may hand it a 4:2:0 picture; it is copied into a
// double buffer at once, and the GUI thread draws it through three single-channel
// textures and a YUV-to-RGB shader, scaled to fit with black bars. The view repaints
// when a new picture has come (and when Qt asks), never on a clock: under a software
// rasteriser each repaint of the window costs as much as decoding a picture.
#pragma once

#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>

#include <memory>

#include "I420Frame.h"
#include "RepaintRequest.h"
#include "VideoFrameBuffer.h"

class OpenGLWidget : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT

public:
    explicit OpenGLWidget(QWidget* parent = nullptr);
    ~OpenGLWidget() override;

    // Copies the picture and makes it the current one; a null y clears the view. Any
    // thread, one producer at a time. A picture with impossible sizes, or one whose copy
    // cannot be allocated, is dropped and the previous picture stays.
    void ShowVideoFrame(const I420Frame& frame);
    // GUI thread, while no producer hands this view pictures: shows the newest picture
    // the other view's buffer holds (its Frames()); false when it holds none.
    bool ShowPictureOf(VideoFrameBuffer& other);
    VideoFrameBuffer& Frames() { return frames_; }

public slots:
    void cleanup();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    // paintGL draws the buffer's painter block, which no producer touches.
    VideoFrameBuffer frames_;
    RepaintRequest repaint_;
    bool core_ = false;

    // Y, U and V; 0 until initializeGL.
    GLuint textures_[3] = {0, 0, 0};
    // Size of what each texture holds, so a same-sized picture only replaces the pixels.
    int textureWidth_[3] = {0, 0, 0};
    int textureHeight_[3] = {0, 0, 0};
    bool reloadTextures_ = false;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    int locModel_ = -1;
    int locView_ = -1;
    int locProjection_ = -1;
    int locTexY_ = -1;
    int locTexU_ = -1;
    int locTexV_ = -1;
    int locStrideScaleY_ = -1;
    int locStrideScaleU_ = -1;
    int locStrideScaleV_ = -1;
    int locEdgeY_ = -1;
    int locEdgeU_ = -1;
    int locEdgeV_ = -1;
    QOpenGLVertexArrayObject vao_;
    QOpenGLBuffer vbo_;
    QMatrix4x4 projection_;
};

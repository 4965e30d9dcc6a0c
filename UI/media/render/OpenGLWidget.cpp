/*
 * Draws the latest 4:2:0 picture with OpenGL. Producers store pictures into frames_ and post a
 * repaint. initializeGL builds three textures, a quad and the shader for each new context, and
 * paintGL uploads the planes only when the picture or the context is new, then draws the quad
 * scaled to fit. cleanup frees the GL objects, either when the context is about to go or when the
 * widget is destroyed.
 */
#include "OpenGLWidget.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <algorithm>

namespace {

// model scales the unit quad to the picture's fitted size, view moves it between the near and far
// planes, and projection, set by resizeGL, maps ±width and ±height back to the viewport's edges.
const char* const kVertexShader = R"(
attribute vec4 vertexIn;
attribute vec2 textureIn;
varying vec2 textureOut;
uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;
void main(void)
{
    gl_Position = projection * view * model * vec4(vertexIn.x, vertexIn.y, 0.0, 1.0);
    textureOut = textureIn;
}
)";

// The matrix is named bt601 but holds the limited-range BT.709 coefficients; the
// software view converts with BT.601, so the two views differ slightly in colour.
const char* const kFragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
varying vec2 textureOut;
uniform sampler2D tex_y;
uniform sampler2D tex_u;
uniform sampler2D tex_v;
uniform float strideScaleY;
uniform float strideScaleU;
uniform float strideScaleV;
// Texture x of the last valid column's centre: linear filtering past it would mix the
// row padding into the picture's right edge.
uniform float edgeY;
uniform float edgeU;
uniform float edgeV;
const mat4 bt601 = mat4(
    1.164384,  1.164384,  1.164384, 0.000000,
    0.000000, -0.213249,  2.112402, 0.000000,
    1.792741, -0.532909,  0.000000, 0.000000,
   -0.972945,  0.301483, -1.133402, 1.000000);
void main(void)
{
    float y = texture2D(tex_y, vec2(min(textureOut.x * strideScaleY, edgeY), textureOut.y)).r;
    float u = texture2D(tex_u, vec2(min(textureOut.x * strideScaleU, edgeU), textureOut.y)).r;
    float v = texture2D(tex_v, vec2(min(textureOut.x * strideScaleV, edgeV), textureOut.y)).r;
    vec4 colour = bt601 * vec4(y, u, v, 1.0);
    colour.a = 1.0;
    gl_FragColor = colour;
}
)";

// x, y, s, t; texture rows run top-down.
const GLfloat kQuad[] = {
    -1.0f, -1.0f, 0.0f, 1.0f,  //
    1.0f,  -1.0f, 1.0f, 1.0f,  //
    -1.0f, 1.0f,  0.0f, 0.0f,  //
    1.0f,  1.0f,  1.0f, 0.0f,
};

}  // namespace

// core_ is taken from the default surface format; in this file it is only printed.
OpenGLWidget::OpenGLWidget(QWidget* parent) : QOpenGLWidget(parent), repaint_(this) {
    core_ = QSurfaceFormat::defaultFormat().profile() == QSurfaceFormat::CoreProfile;
    qDebug() << "is core" << core_;
}

OpenGLWidget::~OpenGLWidget() {
    // The context outlives this part of the object: its last signal must not reach
    // cleanup on a half-destroyed widget.
    if (QOpenGLContext* glContext = context()) disconnect(glContext, nullptr, this, nullptr);
    cleanup();
}

// A repaint is posted only when Store accepts the picture, and RepaintRequest folds repeated posts
// into one queued repaint.
void OpenGLWidget::ShowVideoFrame(const I420Frame& frame) {
    if (frames_.Store(frame)) repaint_.Post();
}

bool OpenGLWidget::ShowPictureOf(VideoFrameBuffer& other) {
    if (!frames_.StoreLatestOf(other)) return false;
    repaint_.Post();
    return true;
}

// Runs with the new context current; the connection lets cleanup free the GL objects while this
// context still exists.
void OpenGLWidget::initializeGL() {
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &OpenGLWidget::cleanup);
    initializeOpenGLFunctions();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

    // Linear filtering smooths the scaling, and clamping stops the edge texels from blending with
    // the opposite side.
    glGenTextures(3, textures_);
    for (GLuint texture : textures_) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    // Zero sizes make the first upload of each plane allocate storage with glTexImage2D.
    for (int i = 0; i < 3; ++i) textureWidth_[i] = textureHeight_[i] = 0;
    // A new context (the view moved to another window) has empty textures.
    reloadTextures_ = true;

    // The VAO records the buffer and both layouts: attribute 0 is x, y at byte 0, attribute 1 is
    // s, t at byte 8, and each vertex takes 16 bytes.
    vao_.create();
    QOpenGLVertexArrayObject::Binder vaoBinder(&vao_);
    vbo_.create();
    vbo_.bind();
    vbo_.allocate(kQuad, sizeof kQuad);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat),
                          reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
    vbo_.release();

    // Attribute locations are bound before linking so they match the VAO's 0 and 1. Uniform
    // locations are looked up once. A failed link is only logged, which leaves the locations at
    // -1, and GL ignores uniforms set at -1.
    program_.reset(new QOpenGLShaderProgram);
    program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
    program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
    program_->bindAttributeLocation("vertexIn", 0);
    program_->bindAttributeLocation("textureIn", 1);
    if (!program_->link()) qDebug() << "video shader link failed:" << program_->log();
    program_->bind();
    locModel_ = program_->uniformLocation("model");
    locView_ = program_->uniformLocation("view");
    locProjection_ = program_->uniformLocation("projection");
    locTexY_ = program_->uniformLocation("tex_y");
    locTexU_ = program_->uniformLocation("tex_u");
    locTexV_ = program_->uniformLocation("tex_v");
    locStrideScaleY_ = program_->uniformLocation("strideScaleY");
    locStrideScaleU_ = program_->uniformLocation("strideScaleU");
    locStrideScaleV_ = program_->uniformLocation("strideScaleV");
    locEdgeY_ = program_->uniformLocation("edgeY");
    locEdgeU_ = program_->uniformLocation("edgeU");
    locEdgeV_ = program_->uniformLocation("edgeV");
    program_->release();
}

// One unit is half a widget pixel, so a quad scaled by the widget's own width spans the viewport
// from edge to edge.
void OpenGLWidget::resizeGL(int w, int h) {
    projection_.setToIdentity();
    projection_.ortho(-w, w, -h, h, 0.1f, 100.0f);
}

void OpenGLWidget::paintGL() {
    // One flat quad: nothing to sort by depth, and a software rasteriser would test
    // and write every fragment's depth for nothing.
    glDisable(GL_DEPTH_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    // newPicture, set by Latest, decides together with reloadTextures_ whether the planes are
    // uploaded again; with no picture, or no program after cleanup, the view stays black.
    bool newPicture = false;
    const I420FrameHeader* current = frames_.Latest(&newPicture);
    if (!current || !program_) return;
    const I420FrameHeader& frame = *current;
    const bool newFrame = newPicture || reloadTextures_;
    reloadTextures_ = false;
    QOpenGLVertexArrayObject::Binder vaoBinder(&vao_);
    program_->bind();

    // Fit, e.g. a 1920×1080 picture (a ≈ 1.78) in an 800×600 view (w ≈ 1.33) takes the first
    // branch: 800 × 450, which leaves 75-pixel bars above and below. A taller picture fills the
    // height instead, and the height is at least 1 to avoid dividing by zero.
    const float a = static_cast<float>(frame.width) / static_cast<float>(frame.height);
    const float ww = static_cast<float>(width());
    const float wh = static_cast<float>(std::max(1, height()));
    const float w = ww / wh;
    QMatrix4x4 model;
    if (a >= w) {
        model.scale(ww, ww / a, 1.0f);
    } else {
        model.scale(a * wh, wh, 1.0f);
    }
    QMatrix4x4 view;
    view.translate(0.0f, 0.0f, -6.0f);
    program_->setUniformValue(locModel_, model);
    program_->setUniformValue(locView_, view);
    program_->setUniformValue(locProjection_, projection_);

    // Chroma rows of an odd byte length would be read at the wrong place with the
    // default 4-byte row alignment.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Each texture is as wide as its stride, padding included, so one upload copies the plane's
    // rows whole; the shader then samples only the picture's share.
    const uint8_t* planes[3] = {frame.Y, frame.U, frame.V};
    const int widths[3] = {static_cast<int>(frame.strideY), static_cast<int>(frame.strideU),
                           static_cast<int>(frame.strideV)};
    // The block holds (height + 1) / 2 chroma rows and (width + 1) / 2 samples a row: an
    // odd size keeps its last chroma row and column, a one-row picture its colour.
    const int chromaRows = static_cast<int>(frame.height + 1) / 2;
    const int heights[3] = {static_cast<int>(frame.height), chromaRows, chromaRows};
    const int samplers[3] = {locTexY_, locTexU_, locTexV_};
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, textures_[i]);
        // A plane of the same size replaces its pixels in place; a new size reallocates the
        // texture's storage.
        if (newFrame && heights[i] > 0) {
            if (textureWidth_[i] == widths[i] && textureHeight_[i] == heights[i]) {
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, widths[i], heights[i], GL_RED, GL_UNSIGNED_BYTE, planes[i]);
            } else {
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, widths[i], heights[i], 0, GL_RED, GL_UNSIGNED_BYTE, planes[i]);
                textureWidth_[i] = widths[i];
                textureHeight_[i] = heights[i];
            }
        }
        // Sampler i reads texture unit i, which the loop has just bound.
        program_->setUniformValue(samplers[i], i);
    }
    glActiveTexture(GL_TEXTURE0);

    // The stride scale maps s in 0..1 onto the valid columns, e.g. width 1278 with strideY 1280
    // gives 0.9984, and half = 639 chroma columns over strideU 640 gives 0.9984 as well.
    const int half = static_cast<int>(frame.width + 1) / 2;
    const float scaleY =
        frame.strideY > frame.width ? static_cast<float>(frame.width) / static_cast<float>(frame.strideY) : 1.0f;
    const float scaleU = static_cast<int>(frame.strideU) > half
                             ? static_cast<float>(half) / static_cast<float>(frame.strideU)
                             : 1.0f;
    const float scaleV = static_cast<int>(frame.strideV) > half
                             ? static_cast<float>(half) / static_cast<float>(frame.strideV)
                             : 1.0f;
    program_->setUniformValue(locStrideScaleY_, scaleY);
    program_->setUniformValue(locStrideScaleU_, scaleU);
    program_->setUniformValue(locStrideScaleV_, scaleV);
    // Without padding the edge is 1.0 minus half a texel, which CLAMP_TO_EDGE gives anyway.
    const int chromaWidth = std::max(1, half);
    // The edge is the centre of the last valid texel, e.g. (1278 − 0.5) / 1280 ≈ 0.9980, which
    // keeps linear filtering off the two padding columns.
    program_->setUniformValue(locEdgeY_, (static_cast<float>(frame.width) - 0.5f) / static_cast<float>(frame.strideY));
    program_->setUniformValue(locEdgeU_, (static_cast<float>(chromaWidth) - 0.5f) / static_cast<float>(frame.strideU));
    program_->setUniformValue(locEdgeV_, (static_cast<float>(chromaWidth) - 0.5f) / static_cast<float>(frame.strideV));

    // Four vertices drawn as a strip make the two triangles of the quad.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    program_->release();
}

// Guarded by program_, so a second call (the context's signal, then the destructor) does nothing.
// makeCurrent is needed because GL deletes act on the current context.
void OpenGLWidget::cleanup() {
    if (!program_) return;
    makeCurrent();
    vbo_.destroy();
    vao_.destroy();
    glDeleteTextures(3, textures_);
    // Zeroed names mark the textures as gone until the next initializeGL.
    for (GLuint& texture : textures_) texture = 0;
    program_.reset();
    doneCurrent();
}

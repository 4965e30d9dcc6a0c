/*
 * Decides at startup whether OpenGL should draw the video. Renderer makes a throwaway context to
 * read its renderer name, IsSoftwareRenderer matches that name case-insensitively against Mesa's
 * CPU rasterisers, and DefaultUseOpenGL needs both a context and a name that is not on that list.
 */
#include "OpenGLProbe.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

bool OpenGLProbe::Renderer(QString* renderer) {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) return false;
    // A null GL_RENDERER string still counts as success, with an empty name; no software name
    // matches it, so OpenGL is chosen.
    const GLubyte* text = context.functions()->glGetString(GL_RENDERER);
    *renderer = text ? QString::fromLatin1(reinterpret_cast<const char*>(text)) : QString();
    context.doneCurrent();
    return true;
}

bool OpenGLProbe::IsSoftwareRenderer(const QString& renderer) {
    // Mesa names its rasterisers "llvmpipe (LLVM ...)", "softpipe" and, for the old
    // swrast driver, "Software Rasterizer".
    static const char* const kSoftware[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer"};
    const QString lower = renderer.toLower();
    for (const char* name : kSoftware)
        if (lower.contains(QLatin1String(name))) return true;
    return false;
}

bool OpenGLProbe::DefaultUseOpenGL() {
    QString renderer;
    return Renderer(&renderer) && !IsSoftwareRenderer(renderer);
}

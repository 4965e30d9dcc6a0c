// What this machine's OpenGL is, for the first-run choice of the video view. Mesa's
// software rasterisers (llvmpipe, softpipe, swrast) draw the OpenGL view on the CPU, and
// Qt then composes the whole window through them: on such a machine the software view
// costs well under half as much, so only a graphics driver earns the OpenGL view.
#pragma once

#include <QString>

class OpenGLProbe {
public:
    // GUI thread, with a QGuiApplication: makes a context on an offscreen surface and
    // reads its GL_RENDERER. False when no context can be made at all.
    static bool Renderer(QString* renderer);
    // Whether a GL_RENDERER text names a renderer that draws on the CPU.
    static bool IsSoftwareRenderer(const QString& renderer);
    // The view to use when the user has not chosen: OpenGL only where a context can be
    // made and a graphics driver draws it.
    static bool DefaultUseOpenGL();
};

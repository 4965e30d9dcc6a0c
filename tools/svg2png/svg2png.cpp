// Build tool: renders the windows' SVG pictures to PNG at twice their size,
// so they stay sharp when the program scales its windows (1.5 and up).
//
//   qj-svg2png SCALE SOURCE_ROOT OUTPUT_ROOT FILE.svg...
//
// Each FILE (relative to SOURCE_ROOT) becomes OUTPUT_ROOT/FILE with ".png"
// for ".svg", SCALE times the width and height the SVG declares.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

int Render(int argc, char** argv);

int main(int argc, char** argv)
{
    // Pictures are drawn without a display; fonts are not used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A build has no session: give Qt the private runtime folder it asks for.
    char runtime[] = "/tmp/qj-svg2png-XXXXXX";
    const bool ownRuntime = qgetenv("XDG_RUNTIME_DIR").isEmpty() && mkdtemp(runtime);
    if (ownRuntime)
        qputenv("XDG_RUNTIME_DIR", runtime);
    const int result = Render(argc, argv);
    if (ownRuntime)
        rmdir(runtime);
    return result;
}

int Render(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SCALE SOURCE_ROOT OUTPUT_ROOT FILE.svg...\n", argv[0]);
        return 2;
    }
    bool ok = false;
    const double scale = QString::fromLocal8Bit(argv[1]).toDouble(&ok);
    if (!ok || scale <= 0) {
        std::fprintf(stderr, "bad scale %s\n", argv[1]);
        return 2;
    }
    const QDir sourceRoot(QString::fromLocal8Bit(argv[2]));
    const QDir outputRoot(QString::fromLocal8Bit(argv[3]));
    int failures = 0;
    for (int i = 4; i < argc; ++i) {
        const QString relative = QString::fromLocal8Bit(argv[i]);
        const QString source = sourceRoot.filePath(relative);
        QSvgRenderer renderer(source);
        if (!renderer.isValid()) {
            std::fprintf(stderr, "%s: not a valid SVG\n", qPrintable(source));
            ++failures;
            continue;
        }
        const QSize size(static_cast<int>(std::lround(renderer.defaultSize().width() * scale)),
                         static_cast<int>(std::lround(renderer.defaultSize().height() * scale)));
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        renderer.render(&painter);
        painter.end();
        QString target = outputRoot.filePath(relative);
        target.replace(target.size() - 4, 4, QStringLiteral(".png"));
        QDir().mkpath(QFileInfo(target).path());
        if (!image.save(target, "PNG")) {
            std::fprintf(stderr, "%s: cannot write\n", qPrintable(target));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

// Build-time tool: renders the whiteboard's SVG pictures into the PNG files
// its style sheets and code name, at twice their drawn size, so they stay
// sharp when the board is scaled up.
//   qj-render-svg SCALE OUT_DIR IN.svg...   writes OUT_DIR/<name>.png
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: qj-render-svg SCALE OUT_DIR IN.svg...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const double scale = std::atof(argv[1]);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    if (!(scale > 0) || !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "qj-render-svg: bad scale or output folder\n");
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        const QString in = QString::fromLocal8Bit(argv[i]);
        QSvgRenderer svg(in);
        if (!svg.isValid()) {
            std::fprintf(stderr, "qj-render-svg: cannot read %s\n", argv[i]);
            return 1;
        }
        const QSize size(int(std::lround(svg.defaultSize().width() * scale)),
                         int(std::lround(svg.defaultSize().height() * scale)));
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
        painter.end();
        const QString target = out.filePath(QFileInfo(in).completeBaseName() + QStringLiteral(".png"));
        if (!image.save(target, "PNG")) {
            std::fprintf(stderr, "qj-render-svg: cannot write %s\n", qPrintable(target));
            return 1;
        }
    }
    return 0;
}

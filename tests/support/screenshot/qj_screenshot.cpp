// Takes a picture of the whole X screen (or one window) and writes it as PNG.
//   qj-screenshot OUT.png [WINDOW_ID]
// Used by GUI tests and by hand to look at what a user would see; the grab goes
// through the X server, so it shows exactly what is on the screen, including
// override-redirect windows and what a compositing manager painted.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qj-screenshot OUT.png [WINDOW_ID]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "qj-screenshot: no screen\n");
        return 1;
    }
    WId window = 0;
    if (argc > 2) window = static_cast<WId>(std::strtoull(argv[2], nullptr, 0));
    const QPixmap shot = screen->grabWindow(window);
    if (shot.isNull() || !shot.toImage().convertToFormat(QImage::Format_RGB32).save(argv[1], "PNG")) {
        std::fprintf(stderr, "qj-screenshot: cannot grab or write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

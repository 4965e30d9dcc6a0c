// "Another program" for the whiteboard tests: an ordinary window, managed by
// the window manager, that paints four vertical stripes of known colours and
// reports what reaches it.
//   qj-wb-target X Y W H
// Standard output: "ready X Y W H" (where it really is) once the window is on
// the screen, "press X Y" (global position) for every mouse press, "key TEXT"
// for every key typed into it, "clipboard W H" in answer to "clipboard".
// Standard input: "clipboard" (size of the image on the clipboard, 0 0 when
// none), "copy W H" (put a W x H image on the clipboard; "copied W H" once it
// is there), "activate" (ask to become the active window), "sync" ("synced"
// once every event the X server sent before has been handled and reported).
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

#include "TargetColours.h"

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Target : public QWidget {
public:
    Target() { setWindowTitle(QStringLiteral("target window")); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const int stripe = width() / 4;
        for (int i = 0; i < 4; ++i)
            painter.fillRect(QRect(i * stripe, 0, i == 3 ? width() - 3 * stripe : stripe, height()),
                             wbtarget::kStripes[i]);
        if (!m_reported) {
            m_reported = true;
            // Once this paint went out (after the event that painted), and the server
            // has done it (a round trip).
            QTimer::singleShot(0, this, [this] {
                QGuiApplication::sync();
                const QPoint origin = mapToGlobal(QPoint(0, 0));
                Say("ready " + std::to_string(origin.x()) + " " + std::to_string(origin.y()) + " " +
                    std::to_string(width()) + " " + std::to_string(height()));
            });
        }
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (!event->text().isEmpty())
            Say("key " + event->text().toStdString());
    }
    void mousePressEvent(QMouseEvent* event) override {
        Say("press " + std::to_string(event->globalPos().x()) + " " + std::to_string(event->globalPos().y()));
    }

private:
    bool m_reported = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: qj-wb-target X Y W H\n");
        return 2;
    }
    Target target;
    target.setGeometry(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    target.show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf - 1);
        if (n <= 0) {
            app.quit();
            return;
        }
        const std::string command(buf, static_cast<size_t>(n));
        if (command.rfind("clipboard", 0) == 0) {
            const QImage image = QGuiApplication::clipboard()->image();
            Say("clipboard " + std::to_string(image.width()) + " " + std::to_string(image.height()));
        } else if (command.rfind("copy ", 0) == 0) {
            int w = 0, h = 0;
            if (std::sscanf(command.c_str(), "copy %d %d", &w, &h) == 2 && w > 0 && h > 0 && w <= 4096 && h <= 4096) {
                QImage image(w, h, QImage::Format_RGB32);
                image.fill(Qt::darkCyan);
                QGuiApplication::clipboard()->setImage(image);
                Say("copied " + std::to_string(w) + " " + std::to_string(h));
            }
        } else if (command.rfind("activate", 0) == 0) {
            target.raise();
            target.activateWindow();
        } else if (command.rfind("sync", 0) == 0) {
            QGuiApplication::sync();
            QCoreApplication::processEvents();
            Say("synced");
        }
    });
    return app.exec();
}

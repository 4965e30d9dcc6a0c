// A notice is on the display painted from the moment the display shows it,
// however late the program gets round to painting: here the program paints
// nothing at all until the test has read the screen, as a program whose GUI
// thread is busy elsewhere (a busy machine) would.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <QX11Info>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <chrono>
#include <thread>

#include "DialogTestApp.h"
#include "LockIpDialog.h"
#include "NoticeWindow.h"
#include "PictureMatch.h"
#include "QssManager.h"
#include "WaitUntil.h"

namespace {

// A loud colour under the notice, nothing like the notice itself.
const QColor kBackdrop(255, 0, 255);

class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kBackdrop); }
};

// What another client reads from the screen: the area of the window's
// native window once the server shows it, waiting up to timeoutMs for that
// without letting this program run its event loop.
QImage ReadWhenViewable(Display* display, Window window, int timeoutMs)
{
    XWindowAttributes attributes{};
    if (!qjtest::WaitUntil(
            [&] { return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable; },
            timeoutMs, 5))
        return QImage();
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XImage* shot = XGetImage(display, DefaultRootWindow(display), x, y, attributes.width, attributes.height,
                             AllPlanes, ZPixmap);
    if (!shot)
        return QImage();
    QImage image(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int row = 0; row < attributes.height; ++row)
        for (int column = 0; column < attributes.width; ++column)
            image.setPixel(column, row, static_cast<QRgb>(XGetPixel(shot, column, row)) | 0xff000000u);
    XDestroyImage(shot);
    return image;
}


TEST(NoticeWindowTest, IsPaintedOnTheScreenBeforeTheProgramPaintsIt)
{
    dialogtest::App();
    if (!QX11Info::isPlatformX11())
        GTEST_SKIP() << "needs an X server";
    g_dpiScale = 1.0;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);

    Backdrop backdrop;
    backdrop.setWindowFlags(Qt::FramelessWindowHint);
    backdrop.setGeometry(100, 100, 600, 400);
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    // Painted now (not when Qt's update timer fires) and drawn by the server.
    backdrop.repaint();
    QGuiApplication::sync();

    for (bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        LockIpDialog notice;
        notice.SetLocked(locked);
        notice.move(200, 200);
        const QImage wanted = notice.grab().toImage().convertToFormat(QImage::Format_RGB32);

        notice.show();
        // Whatever Qt has queued for the server goes now; nothing is painted.
        xcb_flush(QX11Info::connection());
        const QImage seen = ReadWhenViewable(display, static_cast<Window>(notice.winId()), 10000);
        ASSERT_FALSE(seen.isNull()) << "the notice never appeared";
        EXPECT_GE(qjtest::MatchingShare(seen, wanted), 0.95) << "the screen shows something else where the notice is";
        int backdropPixels = 0;
        for (int y = 0; y < seen.height(); ++y)
            for (int x = 0; x < seen.width(); ++x)
                backdropPixels += QColor(seen.pixel(x, y)) == kBackdrop;
        EXPECT_EQ(backdropPixels, 0) << "what lies under the notice shows through it";
        notice.hide();
    }
    XCloseDisplay(display);
}

}  // namespace

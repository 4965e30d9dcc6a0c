// A dialog the window manager puts somewhere else than where it was centred
// (a busy one put a receive dialog in the screen's corner) goes back over its
// parent as soon as the program sees it shown, and the toolkit knows where it
// is. The manager's misplacing is played by another client moving the dialog
// to the corner before the program has looked at it.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <QX11Info>

#include <memory>

#include <xcb/xcb.h>

#include "FramelessTestWindows.h"
#include "FramelessWidgetHelper.h"
#include "PumpUntil.h"
#include "WaitUntil.h"
// Last: Xlib's macros would clash with the headers above.
#include "XDoTool.h"

namespace {

std::unique_ptr<QWidget> MakeFrameless(QWidget* parent, bool dialog, QSize size)
{
    std::unique_ptr<QWidget> window;
    if (dialog)
        window = std::make_unique<QDialog>(parent, Qt::Dialog);
    else
        window = std::make_unique<QWidget>(parent, Qt::Window);
    auto* layout = new QVBoxLayout(window.get());
    auto* top = new QWidget(window.get());
    top->setObjectName(QStringLiteral("top_childWidget"));
    layout->addWidget(top);
    window->setFixedSize(size);
    FramelessWidgetHelper::makeFrameless(window.get());
    return window;
}

TEST(DialogMisplaced, ADialogTheWindowManagerPutElsewhereGoesBackOverItsParent)
{
    std::unique_ptr<QWidget> parent = MakeFrameless(nullptr, false, QSize(800, 600));
    parent->move(300, 200);
    parent->show();
    ASSERT_TRUE(qjtest::Settled(parent.get()));
    std::unique_ptr<QWidget> dialog = MakeFrameless(parent.get(), true, QSize(300, 200));
    const QPoint centred = parent->geometry().center() - QPoint(149, 99);

    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    dialog->show();
    xcb_flush(QX11Info::connection());
    // Before this program has run its event loop once: mapped, then moved away.
    const Window id = static_cast<Window>(dialog->winId());
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(other, id, &attributes) && attributes.map_state == IsViewable;
        },
        10000));
    XMoveWindow(other, id, 0, 0);
    XSync(other, False);
    const auto origin = [&] {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(other, id, DefaultRootWindow(other), 0, 0, &x, &y, &child);
        return QPoint(x, y);
    };
    ASSERT_TRUE(qjtest::WaitUntil([&] { return origin() == QPoint(0, 0); }, 5000)) << "the dialog was not put aside";

    EXPECT_TRUE(qjtest::PumpUntil([&] { return (origin() - centred).manhattanLength() <= 2; }, 5000))
        << "the dialog stays at " << origin().x() << "," << origin().y() << ", not over its parent at "
        << centred.x() << "," << centred.y();
    ASSERT_TRUE(qjtest::Settled(dialog.get()));
    EXPECT_EQ(dialog->geometry().topLeft(), origin()) << "the toolkit has the dialog elsewhere";
    XCloseDisplay(other);
}

}  // namespace

// An X server whose last client has gone resets itself, and refuses the connections
// made meanwhile. A program whose only connections are short-lived ones (the screen
// enumeration before the capture opens its own) must still get its capture connection.
#include "PrivateDesktop.h"
#include "X11Display.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each close of the only connection starts a reset; a connection made at once lands in
// it about one time in eight (the reset itself takes a few hundred ms on a busy machine).
constexpr int kRounds = 30;

TEST(X11DisplayOpen, ConnectsAlsoWhileTheServerResetsAfterItsLastClientLeft) {
    qjtest::PrivateDesktop server;
    ASSERT_TRUE(server.StartBare(640, 480)) << server.error();
    server.Use();
    std::unique_ptr<qjx11::X11Display> display = qjx11::X11Display::Open();
    ASSERT_TRUE(display);
    for (int round = 0; round < kRounds; ++round) {
        display.reset();  // the server's last client: it resets now
        display = qjx11::X11Display::Open();
        ASSERT_TRUE(display) << "no connection in round " << round;
        const qjx11::PixelRect desktop = display->DesktopRect();
        EXPECT_EQ(desktop.width(), 640) << "round " << round;
    }
}

TEST(X11DisplayOpen, NoServerAtAllIsNoConnection) {
    setenv("DISPLAY", ":65000", 1);  // no socket of that number
    EXPECT_FALSE(qjx11::X11Display::Open());
}

}  // namespace

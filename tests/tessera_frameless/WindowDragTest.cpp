// Real pointer input (xdotool) on frameless windows under the test display's
// window manager: the title strip moves the window, the edges resize it
// within its limits, a double-click on the strip maximises and restores, and
// the bar's buttons minimise, maximise and close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>

#include "FramelessTestWindows.h"
#include "FramelessWidgetHelper.h"
#include "TitleHeader.h"
#include "XDoTool.h"

using namespace frameless_test;

namespace {

QStringList Point(const QPoint& p)
{
    return {QString::number(p.x()), QString::number(p.y())};
}

class WindowDragTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool is not installed";
    }

    // Presses at from, moves to to in small steps (as a hand does: the window
    // manager lets the first motion of a move go by), releases. The pauses are the
    // hand's pace, the case's input.
    void Drag(const QPoint& from, const QPoint& to)
    {
        ASSERT_TRUE(XDo(QStringList{"mousemove"} + Point(from)));
        HandPause(100);
        ASSERT_TRUE(XDo({"mousedown", "1"}));
        HandPause(150);
        const int steps = 30;
        for (int i = 1; i <= steps; ++i) {
            ASSERT_TRUE(XDo(QStringList{"mousemove"} + Point(from + (to - from) * i / steps)));
            HandPause(20);
        }
        HandPause(100);
        ASSERT_TRUE(XDo({"mouseup", "1"}));
        qjtest::HandleXEvents();
    }

    void Click(const QPoint& at, int times = 1)
    {
        ASSERT_TRUE(qjtest::MoveTo(at + QPoint(7, 5)) && qjtest::MoveTo(at));
        ASSERT_TRUE(XDo({"click", "--repeat", QString::number(times), "--delay", "80", "1"}));
        qjtest::HandleXEvents();
    }

    std::unique_ptr<QWidget> MakeWindow(Qt::WindowFlags flags)
    {
        auto window = std::make_unique<QWidget>(nullptr, flags);
        auto* layout = new QVBoxLayout(window.get());
        auto* top = new QWidget(window.get());
        top->setObjectName(QStringLiteral("top_childWidget"));
        layout->addWidget(top);
        window->resize(400, 300);
        return window;
    }

    // A blank spot of the visible title bar, in window coordinates.
    static QPoint BlankOfHeader(QWidget* window, TitleHeader* header)
    {
        return header->mapTo(window, QPoint(60, header->height() / 2));
    }
};

TEST_F(WindowDragTest, DraggingTheTitleBarMovesTheWindow)
{
    auto window = MakeWindow(Qt::Window);
    auto* helper = FramelessWidgetHelper::makeFrameless(window.get());
    ASSERT_TRUE(ShowAndWait(window.get()));
    const QPoint grip = BlankOfHeader(window.get(), helper->header());
    ASSERT_EQ(window->childAt(grip), helper->header());
    ASSERT_EQ(helper->hitTest(grip.x(), grip.y()), BasicFramelessHelper::HitCaption);

    const QPoint before = window->pos();
    const QPoint start = Global(window.get(), grip);
    Drag(start, start + QPoint(150, 100));
    ASSERT_TRUE(WaitUntil([&] { return window->pos() != before; })) << "the window did not move";
    ASSERT_TRUE(Settle(window.get()));
    // The point pressed stays under the pointer.
    EXPECT_EQ(window->pos() - before, QPoint(150, 100));
    EXPECT_EQ(window->size(), QSize(400, 300));
}

// How a title drag is made: by a hand (many small steps), by a quick stroke
// (two steps), or by a flick whose button comes up before the window manager
// can take the pointer (all in one xdotool run).
enum class Stroke { Hand, Quick, Flick };

struct StrokeCase {
    const char* name;
    Stroke stroke;
};

class DragThenResize : public WindowDragTest, public ::testing::WithParamInterface<StrokeCase> {
protected:
    void Stroke(const QPoint& from, const QPoint& to)
    {
        switch (GetParam().stroke) {
        case Stroke::Hand:
            Drag(from, to);
            break;
        case Stroke::Quick:
            ASSERT_TRUE(qjtest::Drag(from, to));
            break;
        case Stroke::Flick:
            // From a little way off: a synchronous move to where the pointer
            // already is would wait for ever.
            ASSERT_TRUE(qjtest::MoveTo(from + QPoint(3, 3)));
            ASSERT_TRUE(XDo(QStringList{"mousemove", "--sync"} + Point(from) + QStringList{"mousedown", "1", "mousemove"} +
                            Point(to) + QStringList{"mouseup", "1"}));
            break;
        }
        ASSERT_TRUE(WaitUntil(&PointerFree)) << "the window manager still holds the pointer";
    }
};

TEST_P(DragThenResize, TitleDragLandsUnderThePointerAndEdgesStillResize)
{
    auto window = MakeWindow(Qt::Window);
    window->move(300, 200);
    auto* helper = FramelessWidgetHelper::makeFrameless(window.get());
    ASSERT_TRUE(ShowAndWait(window.get()));
    const QPoint grip = Global(window.get(), BlankOfHeader(window.get(), helper->header()));

    Stroke(grip, grip + QPoint(60, 40));
    ASSERT_TRUE(WaitUntil([&] { return qjtest::ServerOrigin(window.get()) == QPoint(360, 240); }))
        << "the window is at " << qjtest::ServerOrigin(window.get()).x() << "," << qjtest::ServerOrigin(window.get()).y();
    EXPECT_TRUE(WaitUntil([&] { return window->pos() == QPoint(360, 240); })) << "the program never heard of the move";

    // The window manager must not still be waiting for the drag to end: the
    // next press on an edge resizes.
    const QPoint corner = Global(window.get(), QPoint(397, 297));
    Stroke(corner, corner + QPoint(50, 30));
    ASSERT_TRUE(WaitUntil([&] { return window->size() == QSize(450, 330); }))
        << "the window is " << window->width() << "x" << window->height();
    EXPECT_EQ(qjtest::ServerOrigin(window.get()), QPoint(360, 240));

    // And the title still moves it afterwards.
    Stroke(grip + QPoint(60, 40), grip);
    EXPECT_TRUE(WaitUntil([&] { return qjtest::ServerOrigin(window.get()) == QPoint(300, 200); }))
        << "the window is at " << qjtest::ServerOrigin(window.get()).x() << "," << qjtest::ServerOrigin(window.get()).y();
    EXPECT_EQ(window->size(), QSize(450, 330));
}

INSTANTIATE_TEST_SUITE_P(Strokes, DragThenResize,
                         ::testing::Values(StrokeCase{"ByHand", Stroke::Hand}, StrokeCase{"Quick", Stroke::Quick},
                                           StrokeCase{"Flick", Stroke::Flick}),
                         [](const ::testing::TestParamInfo<StrokeCase>& info) { return info.param.name; });

TEST_F(WindowDragTest, OwnTitleRowDragsEvenWithTheBarHidden)
{
    auto w = MakeOwnTitleWindow(Qt::Dialog);
    FramelessWidgetHelper::makeFrameless(w.window.get());
    ASSERT_TRUE(ShowAndWait(w.window.get()));
    const QPoint before = w.window->pos();
    const QPoint start = Global(w.window.get(), w.caption->mapTo(w.window.get(), w.caption->rect().center()));
    Drag(start, start + QPoint(-80, 60));
    ASSERT_TRUE(WaitUntil([&] { return w.window->pos() != before; })) << "the window did not move";
    ASSERT_TRUE(Settle(w.window.get()));
    EXPECT_NEAR((w.window->pos() - before).x(), -80, 6);
    EXPECT_NEAR((w.window->pos() - before).y(), 60, 6);

    // Its own close button stays a button.
    bool clicked = false;
    QObject::connect(w.close, &QPushButton::clicked, [&] { clicked = true; });
    Click(Global(w.window.get(), w.close->mapTo(w.window.get(), w.close->rect().center())));
    EXPECT_TRUE(WaitUntil([&] { return clicked; }));
}

TEST_F(WindowDragTest, EdgeDragResizesWithinTheWindowLimits)
{
    auto window = MakeWindow(Qt::Window);
    window->setMinimumSize(250, 200);
    window->setMaximumSize(600, 450);
    auto* helper = FramelessWidgetHelper::makeFrameless(window.get());
    ASSERT_TRUE(ShowAndWait(window.get()));
    ASSERT_EQ(helper->hitTest(397, 297), BasicFramelessHelper::HitBottomRight);

    Drag(Global(window.get(), QPoint(397, 297)), Global(window.get(), QPoint(397 + 300, 297 + 300)));
    ASSERT_TRUE(WaitUntil([&] { return window->width() > 400; })) << "the window did not grow";
    ASSERT_TRUE(Settle(window.get()));
    EXPECT_LE(window->width(), 600);
    EXPECT_LE(window->height(), 450);
    EXPECT_GT(window->height(), 300);

    const QSize grown = window->size();
    const QPoint corner(grown.width() - 3, grown.height() - 3);
    Drag(Global(window.get(), corner), Global(window.get(), corner - QPoint(500, 500)));
    ASSERT_TRUE(WaitUntil([&] { return window->width() < grown.width(); })) << "the window did not shrink";
    ASSERT_TRUE(Settle(window.get()));
    EXPECT_GE(window->width(), 250);
    EXPECT_GE(window->height(), 200);
    EXPECT_LT(window->height(), grown.height());

    // The left edge moves the left side and keeps the right one.
    const QRect before = window->geometry();
    Drag(Global(window.get(), QPoint(3, 150)), Global(window.get(), QPoint(3 - 40, 150)));
    ASSERT_TRUE(WaitUntil([&] { return window->geometry() != before; })) << "the left edge did not move";
    ASSERT_TRUE(Settle(window.get()));
    EXPECT_NEAR(window->geometry().right(), before.right(), 2);
    EXPECT_NEAR(window->width() - before.width(), 40, 6);
}

TEST_F(WindowDragTest, DoubleClickOnTheStripMaximisesAndRestores)
{
    auto window = MakeWindow(Qt::Window);
    auto* helper = FramelessWidgetHelper::makeFrameless(window.get());
    auto* maxButton = window->findChild<QPushButton*>("pushButton_tessera_max");
    ASSERT_TRUE(ShowAndWait(window.get()));

    Click(Global(window.get(), BlankOfHeader(window.get(), helper->header())), 2);
    ASSERT_TRUE(WaitUntil([&] { return window->isMaximized() && window->width() > 400; }));
    EXPECT_TRUE(maxButton->isChecked());
    EXPECT_EQ(maxButton->toolTip(), QStringLiteral("Restore"));

    // Past the double-click time: the next two clicks are a double click of their own.
    HandPause(QApplication::doubleClickInterval());
    Click(Global(window.get(), BlankOfHeader(window.get(), helper->header())), 2);
    ASSERT_TRUE(WaitUntil([&] { return !window->isMaximized() && window->width() == 400; }));
    EXPECT_FALSE(maxButton->isChecked());
    EXPECT_EQ(maxButton->toolTip(), QStringLiteral("Maximize"));
}

TEST_F(WindowDragTest, DoubleClickLeavesAWindowWithoutMaximiseAlone)
{
    auto window = MakeWindow(Qt::Dialog);
    auto* helper = FramelessWidgetHelper::makeFrameless(window.get());
    ASSERT_TRUE(ShowAndWait(window.get()));
    Click(Global(window.get(), BlankOfHeader(window.get(), helper->header())), 2);
    // The window manager says nothing of a request it was not sent: it is given time
    // to act on one that was.
    HandPause(500);
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(window->size(), QSize(400, 300));
}

TEST_F(WindowDragTest, BarButtonsMinimiseMaximiseAndClose)
{
    auto window = MakeWindow(Qt::Window);
    FramelessWidgetHelper::makeFrameless(window.get());
    auto* minButton = window->findChild<QPushButton*>("pushButton_tessera_min");
    auto* maxButton = window->findChild<QPushButton*>("pushButton_tessera_max");
    auto* closeButton = window->findChild<QPushButton*>("pushButton_tessera_close");
    ASSERT_TRUE(minButton && maxButton && closeButton);
    ASSERT_TRUE(ShowAndWait(window.get()));
    auto centre = [&](QPushButton* b) { return b->mapToGlobal(b->rect().center()); };

    Click(centre(maxButton));
    ASSERT_TRUE(WaitUntil([&] { return window->isMaximized() && window->width() > 400; }));
    EXPECT_TRUE(maxButton->isChecked());
    ASSERT_TRUE(Settle(window.get()));
    Click(centre(maxButton));
    ASSERT_TRUE(WaitUntil([&] { return !window->isMaximized() && window->width() == 400; }));
    EXPECT_FALSE(maxButton->isChecked());

    ASSERT_TRUE(Settle(window.get()));
    Click(centre(minButton));
    ASSERT_TRUE(WaitUntil([&] { return window->isMinimized(); }));
    window->showNormal();
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return !window->isMinimized() && window->windowHandle()->isExposed(); }));
    ASSERT_TRUE(Settle(window.get()));

    Click(centre(closeButton));
    EXPECT_TRUE(WaitUntil([&] { return !window->isVisible(); }));
}

}  // namespace

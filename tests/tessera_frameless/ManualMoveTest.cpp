// Without a window manager that takes over moves and resizes (here: the
// offscreen platform, which offers neither), the helper drives them itself
// from the pointer events the window receives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>

#include "FramelessWidgetHelper.h"
#include "TitleHeader.h"

namespace {

class ManualMoveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_ = std::make_unique<QWidget>(nullptr, Qt::Window);
        auto* layout = new QVBoxLayout(window_.get());
        auto* top = new QWidget(window_.get());
        top->setObjectName(QStringLiteral("top_childWidget"));
        layout->addWidget(top);
        window_->setMinimumSize(250, 200);
        window_->setMaximumSize(600, 450);
        helper_ = FramelessWidgetHelper::makeFrameless(window_.get());
        window_->setGeometry(100, 100, 400, 300);
        window_->show();
        QApplication::processEvents();
        ASSERT_NE(window_->windowHandle(), nullptr);
        ASSERT_FALSE(window_->windowHandle()->startSystemMove()) << "this platform moves windows itself";
    }

    // Sends one pointer event straight to the native window, as the
    // platform would; returns whether a widget or filter accepted it.
    void Send(QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        const QPoint global = window_->geometry().topLeft() + local;
        QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(window_->windowHandle(), &event);
    }

    // Presses at local, moves the pointer by delta (in two steps), releases.
    void DragBy(QPoint local, QPoint delta)
    {
        const QPoint pressGlobal = window_->geometry().topLeft() + local;
        Send(QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton);
        for (const QPoint& step : {delta / 2, delta}) {
            const QPoint global = pressGlobal + step;
            const QPoint now = global - window_->geometry().topLeft();
            Send(QEvent::MouseMove, now, Qt::NoButton, Qt::LeftButton);
        }
        const QPoint end = pressGlobal + delta - window_->geometry().topLeft();
        Send(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
        QApplication::processEvents();
    }

    std::unique_ptr<QWidget> window_;
    FramelessWidgetHelper* helper_ = nullptr;
};

TEST_F(ManualMoveTest, TitleDragMovesTheWindowByThePointerDistance)
{
    const QPoint grip = helper_->header()->mapTo(window_.get(), QPoint(60, 20));
    ASSERT_EQ(helper_->hitTest(grip.x(), grip.y()), BasicFramelessHelper::HitCaption);
    QSignalSpy ended(helper_, &BasicFramelessHelper::sigResizeEnd);
    DragBy(grip, QPoint(70, 40));
    EXPECT_EQ(window_->geometry(), QRect(170, 140, 400, 300));
    EXPECT_EQ(ended.count(), 1);

    // A plain click on the strip moves nothing.
    DragBy(grip, QPoint(0, 0));
    EXPECT_EQ(window_->geometry(), QRect(170, 140, 400, 300));
}

struct ResizeCase {
    const char* what;
    QPoint press;  // window coordinates of the 400 x 300 window at (100, 100)
    QPoint delta;
    QRect expected;
};

TEST_F(ManualMoveTest, EdgeDragsResizeWithinMinimumAndMaximum)
{
    const ResizeCase cases[] = {
        {"bottom-right outwards", {398, 298}, {50, 30}, {100, 100, 450, 330}},
        {"bottom-right far out stops at the maximum", {398, 298}, {900, 900}, {100, 100, 600, 450}},
        {"left inwards keeps the right side", {2, 150}, {100, 0}, {200, 100, 300, 300}},
        {"left far in stops at the minimum", {2, 150}, {300, 0}, {250, 100, 250, 300}},
        {"top-left outwards", {2, 2}, {-20, -10}, {80, 90, 420, 310}},
        {"bottom far in stops at the minimum", {200, 298}, {0, -250}, {100, 100, 400, 200}},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        window_->setGeometry(100, 100, 400, 300);
        QApplication::processEvents();
        QSignalSpy began(helper_, &BasicFramelessHelper::sigResizeBegin);
        DragBy(c.press, c.delta);
        EXPECT_EQ(window_->geometry(), c.expected);
        EXPECT_EQ(began.count(), 1);
    }
}

TEST_F(ManualMoveTest, MaximisedWindowIsNeitherMovedNorResizedFromItsEdges)
{
    window_->showMaximized();
    QApplication::processEvents();
    const QRect maximised = window_->geometry();
    DragBy(QPoint(maximised.width() - 2, maximised.height() - 2), QPoint(-100, -100));
    EXPECT_EQ(window_->geometry(), maximised);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

// Where frameless dialogs appear under the test display's window manager, as
// the X server shows them: centred over their parent (or the screen), with
// the toolkit's own idea of the position the same, so points mapped from the
// dialog land where it really is; and a dialog that changes its size right
// after it appears keeps its place and stays above its parent.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>
#include <string>

#include "FramelessTestWindows.h"
#include "FramelessWidgetHelper.h"
#include "XDoTool.h"

using namespace frameless_test;

namespace {

// A frameless window like the program's: content in "top_childWidget", a
// button in it to place pop-ups against.
struct TestWindow {
    std::unique_ptr<QWidget> window;
    QPushButton* button = nullptr;
};

TestWindow MakeWindow(QWidget* parent, bool dialog, QSize size)
{
    TestWindow w;
    if (dialog)
        w.window = std::make_unique<QDialog>(parent, Qt::Dialog);
    else
        w.window = std::make_unique<QWidget>(parent, Qt::Window);
    auto* layout = new QVBoxLayout(w.window.get());
    auto* top = new QWidget(w.window.get());
    top->setObjectName(QStringLiteral("top_childWidget"));
    auto* topLayout = new QVBoxLayout(top);
    w.button = new QPushButton(QStringLiteral("ok"), top);
    topLayout->addStretch();
    topLayout->addWidget(w.button);
    layout->addWidget(top);
    w.window->setFixedSize(size);
    FramelessWidgetHelper::makeFrameless(w.window.get());
    return w;
}

// Where the toolkit believes the window is must be where the server shows it.
void ExpectTrueGeometry(QWidget* window)
{
    const QPoint shown = qjtest::ServerOrigin(window);
    EXPECT_EQ(window->geometry().topLeft(), shown);
    EXPECT_EQ(window->mapToGlobal(QPoint(7, 9)), shown + QPoint(7, 9));
}

class DialogPlacementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen_ = QGuiApplication::primaryScreen()->availableGeometry();
        parent_ = MakeWindow(nullptr, false, QSize(800, 600));
        parent_.window->move(300, 200);
        parent_.window->show();
        ASSERT_TRUE(qjtest::Settled(parent_.window.get()));
    }

    QRect screen_;
    TestWindow parent_;
};

struct PlacementCase {
    const char* name;
    bool withParent;
};

class DialogCentring : public DialogPlacementTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(DialogCentring, DialogIsCentredAndItsPointsMapToWhereItIs)
{
    QWidget* parent = GetParam().withParent ? parent_.window.get() : nullptr;
    TestWindow dialog = MakeWindow(parent, true, QSize(300, 200));
    const QRect over = parent ? parent->geometry() : screen_;
    const QPoint centred = over.center() - QPoint(149, 99);
    // The window manager places a dialog anew each time it maps it.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("shown " + std::to_string(round + 1) + " times");
        dialog.window->show();
        ASSERT_TRUE(qjtest::Settled(dialog.window.get()));
        const QPoint shown = qjtest::ServerOrigin(dialog.window.get());
        EXPECT_NEAR(shown.x(), centred.x(), 1);
        EXPECT_NEAR(shown.y(), centred.y(), 1);
        ExpectTrueGeometry(dialog.window.get());

        // A pop-up placed from the dialog's own coordinates sits on its button.
        // Placed exactly where asked: no window manager between.
        QWidget popup(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        popup.resize(40, 20);
        const QPoint buttonAt = dialog.button->mapTo(dialog.window.get(), QPoint());
        popup.move(dialog.button->mapToGlobal(QPoint()));
        popup.show();
        ASSERT_TRUE(qjtest::Settled(&popup));
        EXPECT_EQ(qjtest::ServerOrigin(&popup), shown + buttonAt);
        popup.hide();

        dialog.window->hide();
        ASSERT_TRUE(WaitUntil([&] { return !dialog.window->windowHandle()->isExposed(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Frameless, DialogCentring,
                         ::testing::Values(PlacementCase{"OverItsParent", true}, PlacementCase{"OnTheScreen", false}),
                         [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST_F(DialogPlacementTest, DialogFollowsItsParentWhenShownAgain)
{
    TestWindow dialog = MakeWindow(parent_.window.get(), true, QSize(300, 200));
    dialog.window->show();
    ASSERT_TRUE(qjtest::Settled(dialog.window.get()));
    dialog.window->hide();
    parent_.window->move(100, 150);
    ASSERT_TRUE(qjtest::PumpUntil([&] { return qjtest::ServerOrigin(parent_.window.get()) == QPoint(100, 150); }, 5000));
    dialog.window->show();
    ASSERT_TRUE(qjtest::Settled(dialog.window.get()));
    EXPECT_EQ(qjtest::ServerOrigin(dialog.window.get()), QRect(100, 150, 800, 600).center() - QPoint(149, 99));
    ExpectTrueGeometry(dialog.window.get());
}

TEST_F(DialogPlacementTest, DialogLargerThanTheRoomLeftStaysOnTheScreen)
{
    parent_.window->move(screen_.right() - 300, screen_.bottom() - 250);
    ASSERT_TRUE(qjtest::PumpUntil(
        [&] { return qjtest::ServerOrigin(parent_.window.get()) == parent_.window->geometry().topLeft(); }, 5000));
    TestWindow dialog = MakeWindow(parent_.window.get(), true, QSize(500, 400));
    dialog.window->show();
    ASSERT_TRUE(qjtest::Settled(dialog.window.get()));
    EXPECT_TRUE(screen_.contains(QRect(qjtest::ServerOrigin(dialog.window.get()), dialog.window->size())));
    ExpectTrueGeometry(dialog.window.get());
}

// When, after showing, the dialog grows (as the receive-file dialog does when
// a small file is through at once).
struct ResizeCase {
    const char* name;
    int delayMs;  // -1: in the same turn as show()
};

class ResizeAfterShow : public DialogPlacementTest, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(ResizeAfterShow, DialogKeepsItsPlaceAboveItsParent)
{
    TestWindow dialog = MakeWindow(parent_.window.get(), true, QSize(280, 156));
    const QPoint centred = parent_.window->geometry().center() - QPoint(139, 77);
    auto grow = [&] { dialog.window->setFixedHeight(196); };
    dialog.window->show();
    if (GetParam().delayMs < 0)
        grow();
    else
        QTimer::singleShot(GetParam().delayMs, dialog.window.get(), grow);
    ASSERT_TRUE(qjtest::PumpUntil([&] { return dialog.window->height() == 196; }, 5000));
    ASSERT_TRUE(qjtest::Settled(dialog.window.get()));
    const QPoint shown = qjtest::ServerOrigin(dialog.window.get());
    EXPECT_NEAR(shown.x(), centred.x(), 1);
    EXPECT_NEAR(shown.y(), centred.y(), 1);
    ExpectTrueGeometry(dialog.window.get());
    EXPECT_TRUE(qjtest::StackedAbove(dialog.window.get(), parent_.window.get()));
}

INSTANTIATE_TEST_SUITE_P(Frameless, ResizeAfterShow,
                         ::testing::Values(ResizeCase{"InTheSameTurn", -1}, ResizeCase{"AtOnce", 0},
                                           ResizeCase{"AfterItAppeared", 300}),
                         [](const ::testing::TestParamInfo<ResizeCase>& info) { return info.param.name; });

}  // namespace

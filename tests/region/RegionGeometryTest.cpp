// The selection overlay's arithmetic (hit test, drags and the clamp, the tool
// bar's and the label's places, coordinates on a virtual screen that starts
// left of the primary one, the minimum size) and the size tool bar (presets,
// its signals, its size at the density given by QT_FONT_DPI; the binary runs
// as several ctest entries, one per density).
#include <QApplication>
#include <QComboBox>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "DialogTestApp.h"
#include "QssManager.h"
#include "RectSelectMenu.h"
#include "SelectorGeometry.h"

namespace {

// The one QApplication of the binary, made before any test runs.
const auto* const kApp = dialogtest::App();

const QSize kOverlay(1920, 1080);

std::string Describe(const QRectF& r)
{
    return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) + " x " +
           std::to_string(r.height()) + ")";
}

// Readable test names from a case's "name" member.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.name;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// Selection (100, 100) to (300, 200): every place of the hit test.
struct HitCase {
    QPointF point;
    int handle;
    Qt::CursorShape cursor;
};

class HitTestTable : public ::testing::TestWithParam<HitCase> {};

TEST_P(HitTestTable, FindsHandleAndCursor)
{
    const QRectF selection(100, 100, 200, 100);
    const HitCase& c = GetParam();
    EXPECT_EQ(SelectorGeometry::HitTest(selection, c.point), c.handle)
        << c.point.x() << "," << c.point.y();
    EXPECT_EQ(SelectorGeometry::CursorFor(c.handle), c.cursor);
}

INSTANTIATE_TEST_SUITE_P(
    Places, HitTestTable,
    ::testing::Values(HitCase{{100, 100}, kHandleTopLeft, Qt::SizeFDiagCursor},
                      HitCase{{96, 96}, kHandleTopLeft, Qt::SizeFDiagCursor},
                      HitCase{{200, 98}, kHandleTop, Qt::SizeVerCursor},
                      HitCase{{302, 100}, kHandleTopRight, Qt::SizeBDiagCursor},
                      HitCase{{300, 150}, kHandleRight, Qt::SizeHorCursor},
                      HitCase{{299, 199}, kHandleBottomRight, Qt::SizeFDiagCursor},
                      HitCase{{200, 204}, kHandleBottom, Qt::SizeVerCursor},
                      HitCase{{96, 196}, kHandleBottomLeft, Qt::SizeBDiagCursor},
                      HitCase{{104, 150}, kHandleLeft, Qt::SizeHorCursor},
                      HitCase{{200, 150}, kHandleInside, Qt::OpenHandCursor},
                      // The band is open: exactly 5 pixels off the outline is outside.
                      // Outside, a drag draws a new selection.
                      HitCase{{95, 150}, kHandleOutside, Qt::CrossCursor},
                      HitCase{{305, 150}, kHandleOutside, Qt::CrossCursor},
                      HitCase{{200, 205}, kHandleOutside, Qt::CrossCursor},
                      HitCase{{500, 500}, kHandleOutside, Qt::CrossCursor}));

TEST(HitTestTest, ASelectionNarrowerThanTheBandHasNoInside)
{
    // Every point of an 8-pixel-wide selection is within 5 pixels of an edge:
    // its left half drags the left side, its right half the right side.
    const QRectF narrow(100, 100, 8, 100);
    EXPECT_EQ(SelectorGeometry::HitTest(narrow, {104, 102}), kHandleTopLeft);
    EXPECT_EQ(SelectorGeometry::HitTest(narrow, {104, 150}), kHandleLeft);
    EXPECT_EQ(SelectorGeometry::HitTest(narrow, {104, 198}), kHandleBottomLeft);
    EXPECT_EQ(SelectorGeometry::HitTest(narrow, {106, 102}), kHandleTopRight);
    EXPECT_EQ(SelectorGeometry::HitTest(narrow, {106, 150}), kHandleRight);
    EXPECT_EQ(SelectorGeometry::HitTest(narrow, {106, 198}), kHandleBottomRight);
}

TEST(HitTestTest, HandlesSitOnCornersAndEdgeMiddles)
{
    const auto handles = SelectorGeometry::Handles(QRectF(100, 100, 200, 100));
    const QPointF centres[8] = {{100, 100}, {200, 100}, {300, 100}, {300, 150},
                                {300, 200}, {200, 200}, {100, 200}, {100, 150}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(handles[i].center(), centres[i]) << i;
        EXPECT_EQ(handles[i].size(), QSizeF(4, 4)) << i;
    }
}

// A drag outside the selection draws a new one between where it began and where
// the pointer is, whichever way it went, and never past the overlay.
TEST(SpannedTest, TheRectangleBetweenTheTwoPointsOnTheOverlay)
{
    const struct {
        QPointF anchor, point;
        QRectF expected;
    } cases[] = {
        {{900, 500}, {1300, 800}, QRectF(900, 500, 400, 300)},
        {{800, 450}, {300, 200}, QRectF(300, 200, 500, 250)},
        {{100, 900}, {400, 700}, QRectF(100, 700, 300, 200)},
        {{1800, 100}, {2500, -40}, QRectF(1800, 0, 120, 100)},
        {{10, 10}, {10, 10}, QRectF()},
    };
    for (const auto& c : cases) {
        const QRectF result = SelectorGeometry::Spanned(c.anchor, c.point, kOverlay);
        EXPECT_EQ(result, c.expected) << Describe(result);
    }
}

// Drags from the selection (100, 100, 400 x 300) on a 1920 x 1080 overlay.
struct DragCase {
    const char* name;
    int handle;
    double dx, dy;
    QRectF expected;
};

class DragTable : public ::testing::TestWithParam<DragCase> {};

TEST_P(DragTable, MovesTheHandleAndKeepsTheSelectionOnTheOverlay)
{
    const DragCase& c = GetParam();
    const QRectF result = SelectorGeometry::DragBy(QRectF(100, 100, 400, 300), c.handle, c.dx, c.dy, kOverlay);
    EXPECT_EQ(result, c.expected) << c.name << ": " << Describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    Handles, DragTable,
    ::testing::Values(DragCase{"top-left", kHandleTopLeft, 10, 20, QRectF(110, 120, 390, 280)},
                      DragCase{"top", kHandleTop, 10, 20, QRectF(100, 120, 400, 280)},
                      DragCase{"top-right", kHandleTopRight, 10, 20, QRectF(100, 120, 410, 280)},
                      DragCase{"right", kHandleRight, 10, 20, QRectF(100, 100, 410, 300)},
                      DragCase{"bottom-right", kHandleBottomRight, 10, 20, QRectF(100, 100, 410, 320)},
                      DragCase{"bottom", kHandleBottom, 10, 20, QRectF(100, 100, 400, 320)},
                      DragCase{"bottom-left", kHandleBottomLeft, 10, 20, QRectF(110, 100, 390, 320)},
                      DragCase{"left", kHandleLeft, 10, 20, QRectF(110, 100, 390, 300)},
                      DragCase{"inside", kHandleInside, 10, 20, QRectF(110, 120, 400, 300)},
                      DragCase{"outside", kHandleOutside, 10, 20, QRectF(100, 100, 400, 300)},
                      // Shrunk well below 100 x 80 while inside the overlay: allowed.
                      DragCase{"small inside", kHandleBottomRight, -370, -280, QRectF(100, 100, 30, 20)},
                      // Dragged past the left edge: pushed back inside.
                      DragCase{"past the left", kHandleInside, -150, 0, QRectF(0, 100, 400, 300)},
                      // The left edge pulled across the right one: turned the right way round.
                      DragCase{"inside out", kHandleLeft, 450, 0, QRectF(500, 100, 50, 300)}),
    CaseName<DragCase>);

struct ClampCase {
    const char* name;
    QRectF input;
    QRectF expected;
};

class ClampTable : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ClampTable, PushesBackInsideAndGrowsOnlyAtAnEdge)
{
    const ClampCase& c = GetParam();
    const QRectF result = SelectorGeometry::ClampRect(c.input, kOverlay);
    EXPECT_EQ(result, c.expected) << c.name << ": " << Describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    Rectangles, ClampTable,
    ::testing::Values(ClampCase{"inside stays", QRectF(10, 10, 50, 40), QRectF(10, 10, 50, 40)},
                      ClampCase{"whole overlay stays", QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)},
                      ClampCase{"small at the left edge grows", QRectF(-10, 100, 50, 40), QRectF(0, 100, 100, 80)},
                      ClampCase{"small above the top grows", QRectF(500, -5, 60, 90), QRectF(500, 0, 100, 90)},
                      ClampCase{"past the bottom", QRectF(100, 1000, 200, 200), QRectF(100, 880, 200, 200)},
                      ClampCase{"past the right", QRectF(1800, 100, 200, 200), QRectF(1720, 100, 200, 200)},
                      ClampCase{"wider than the overlay", QRectF(-100, 10, 2000, 500), QRectF(0, 10, 1920, 500)},
                      ClampCase{"larger than the overlay", QRectF(-5, -5, 3000, 2000), QRectF(0, 0, 1920, 1080)},
                      ClampCase{"inside out, inside", QRectF(300, 100, -200, 100), QRectF(100, 100, 200, 100)},
                      // Turned inside out across the left edge: the size test reads the
                      // negative width as passed in, so the selection becomes 100 wide.
                      ClampCase{"inside out, past the left", QRectF(50, 100, -80, 100), QRectF(0, 100, 100, 100)}),
    CaseName<ClampCase>);

struct MenuCase {
    const char* name;
    QRectF selection;
    QSize overlay;
    QPoint expected;
};

class MenuPlaceTable : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuPlaceTable, FollowsTheSelection)
{
    const MenuCase& c = GetParam();
    EXPECT_EQ(SelectorGeometry::MenuPosition(c.selection, c.overlay, QSize(433, 40)), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Places, MenuPlaceTable,
    ::testing::Values(MenuCase{"below, right-aligned", QRectF(100, 100, 600, 300), kOverlay, QPoint(263, 404)},
                      // 20 pixels left below the selection: the bar moves inside its bottom edge.
                      MenuCase{"inside at the bottom", QRectF(100, 700, 600, 360), kOverlay, QPoint(263, 1016)},
                      MenuCase{"just enough room below", QRectF(100, 700, 600, 336), kOverlay, QPoint(263, 1040)},
                      // Inside the bottom edge would be above the overlay: inside the top instead.
                      MenuCase{"inside at the top", QRectF(100, 0, 600, 30), QSize(1920, 60), QPoint(263, 4)},
                      // A narrow selection at the left edge keeps the whole bar on the overlay.
                      MenuCase{"left edge", QRectF(0, 100, 200, 100), kOverlay, QPoint(0, 204)},
                      // A selection lower than the bar at the bottom edge of a screen at
                      // scale 1.5 (720 logical pixels high): the bar stays whole above it.
                      MenuCase{"low at the bottom", QRectF(100, 700, 600, 20), QSize(1280, 720), QPoint(263, 676)}),
    CaseName<MenuCase>);

// Global rectangles in device pixels and the selection, kept in device pixels
// from the virtual screen's top-left corner, on a virtual screen whose
// top-left is (-1920, 0): a second screen left of the primary one.
struct CoordinateCase {
    const char* name;
    QPoint virtualTopLeft;
    double ratio;
    QRect global;
    QRectF selection;
};

class CoordinateTable : public ::testing::TestWithParam<CoordinateCase> {};

TEST_P(CoordinateTable, StartsAndReportsInGlobalCoordinates)
{
    const CoordinateCase& c = GetParam();
    const QRect unusedPrimary(0, 0, 1920, 1040);
    EXPECT_EQ(SelectorGeometry::StartSelection(c.global, c.ratio, c.virtualTopLeft, unusedPrimary), c.selection)
        << c.name;
    EXPECT_EQ(SelectorGeometry::ToGlobal(c.selection, c.virtualTopLeft), c.global) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Screens, CoordinateTable,
    ::testing::Values(
        CoordinateCase{"one screen", QPoint(0, 0), 1.0, QRect(100, 100, 400, 300), QRectF(100, 100, 400, 300)},
        CoordinateCase{"left screen's left edge", QPoint(-1920, 0), 1.0, QRect(-1920, 0, 400, 300),
                       QRectF(0, 0, 400, 300)},
        CoordinateCase{"primary right of it", QPoint(-1920, 0), 1.0, QRect(100, 50, 640, 480),
                       QRectF(2020, 50, 640, 480)},
        // Scaled screens: the selection keeps every device pixel, odd ones too.
        CoordinateCase{"double density", QPoint(-1920, 0), 2.0, QRect(-1720, 100, 800, 600),
                       QRectF(200, 100, 800, 600)},
        CoordinateCase{"scale 1.5", QPoint(0, 0), 1.5, QRect(301, 251, 401, 301), QRectF(301, 251, 401, 301)}),
    CaseName<CoordinateCase>);

TEST(CoordinateTest, FractionsAreTruncatedWhenReported)
{
    EXPECT_EQ(SelectorGeometry::ToGlobal(QRectF(10.7, 20.2, 100.9, 50.5), QPoint(-1920, 0)),
              QRect(-1910, 20, 100, 50));
}

TEST(CoordinateTest, NullStartUsesThePrimaryScreensAvailableArea)
{
    const QRect primary(0, 0, 1920, 1040);
    EXPECT_EQ(SelectorGeometry::StartSelection(QRect(), 1.0, QPoint(0, 0), primary), QRectF(100, 100, 1570, 690));
    // The primary screen lies right of a left screen: the overlay starts 1920 further left.
    EXPECT_EQ(SelectorGeometry::StartSelection(QRect(), 1.0, QPoint(-1920, 0), primary),
              QRectF(2020, 100, 1570, 690));
    // The insets are the overlay's logical pixels: 150 and 375 device pixels at 1.5.
    EXPECT_EQ(SelectorGeometry::StartSelection(QRect(), 1.5, QPoint(0, 0), primary), QRectF(150, 150, 1395, 515));
}

// Between the overlay window (logical pixels) and the selection (device pixels).
TEST(CoordinateTest, PointerPositionsAreWholeDevicePixels)
{
    // The server reports 301; Qt hands on 301 / 1.5.
    EXPECT_EQ(SelectorGeometry::ToDevice(QPointF(301 / 1.5, 1079 / 1.5), 1.5), QPointF(301, 1079));
    EXPECT_EQ(SelectorGeometry::ToLogical(QRectF(300, 150, 600, 450), 1.5), QRectF(200, 100, 400, 300));
}

struct ResizeCase {
    const char* name;
    QRectF selection;
    int width, height;
    QRectF expected;
};

class ResizeTable : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeTable, KeepsTheCornerUnlessPastAnEdge)
{
    const ResizeCase& c = GetParam();
    const QRectF result = SelectorGeometry::Resized(c.selection, c.width, c.height, kOverlay);
    EXPECT_EQ(result, c.expected) << c.name << ": " << Describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    Presets, ResizeTable,
    ::testing::Values(ResizeCase{"fits", QRectF(100, 100, 400, 300), 720, 480, QRectF(100, 100, 720, 480)},
                      ResizeCase{"past the right", QRectF(1500, 100, 400, 300), 1280, 720,
                                 QRectF(640, 100, 1280, 720)},
                      ResizeCase{"past the bottom", QRectF(100, 900, 400, 100), 960, 640,
                                 QRectF(100, 440, 960, 640)},
                      // No minimum and no cut to the overlay for typed sizes.
                      ResizeCase{"tiny", QRectF(100, 100, 400, 300), 10, 8, QRectF(100, 100, 10, 8)},
                      ResizeCase{"larger than the overlay", QRectF(0, 0, 400, 300), 4000, 1080,
                                 QRectF(-2080, 0, 4000, 1080)}),
    CaseName<ResizeCase>);

TEST(LabelTest, SitsAboveTheSelectionOrInsideNearTheTop)
{
    EXPECT_EQ(SelectorGeometry::LabelRect(QRectF(100, 200, 300, 300), 1920, 1.0), QRect(100, 128, 200, 72));
    EXPECT_EQ(SelectorGeometry::LabelRect(QRectF(100, 72, 300, 300), 1920, 1.0), QRect(100, 72, 200, 72));
    EXPECT_EQ(SelectorGeometry::LabelRect(QRectF(100, 73, 300, 300), 1920, 1.0), QRect(100, 1, 200, 72));
    EXPECT_EQ(SelectorGeometry::LabelRect(QRectF(1800, 200, 100, 100), 1920, 1.0), QRect(1720, 128, 200, 72));
    EXPECT_EQ(SelectorGeometry::LabelRect(QRectF(100, 200, 300, 300), 1920, 1.5), QRect(100, 92, 300, 108));
}

TEST(LabelTest, NeverNarrowerThanItsText)
{
    EXPECT_EQ(SelectorGeometry::LabelRect(QRectF(100, 200, 300, 300), 1920, 1.0, 260), QRect(100, 128, 260, 72));
    // At the right edge it moves left, and never past the left edge.
    EXPECT_EQ(SelectorGeometry::LabelRect(QRectF(1800, 200, 100, 100), 1920, 1.0, 260), QRect(1660, 128, 260, 72));
    EXPECT_EQ(SelectorGeometry::LabelRect(QRectF(0, 200, 100, 100), 150, 1.0, 260).x(), 0);
}

// The label shows what is shared: device pixels, whole numbers, also where a
// logical pixel is one and a half device pixels.
TEST(LabelTest, ShowsPlaceAndSizeInWholeDevicePixels)
{
    EXPECT_EQ(SelectorGeometry::LabelText(QRectF(5, 20, 400, 300)),
              QString::fromUtf8(" x:  5,y: 20 [400x300] \n 鼠标双击, 确定选区!"));
    EXPECT_EQ(SelectorGeometry::LabelText(QRectF(1379, 619, 521, 401)),
              QString::fromUtf8(" x:1379,y:619 [521x401] \n 鼠标双击, 确定选区!"));
}

// A drag at scale 1.5 moves the selection by whole device pixels and keeps
// the minimum of a selection pushed against an edge in logical pixels.
TEST(DragTest, DevicePixelsAtScaleOneAndAHalf)
{
    const QSize overlay(1920, 1080);
    const QSizeF minimum(150, 120);
    const QPointF from = SelectorGeometry::ToDevice(QPointF(400 / 1.5, 300 / 1.5), 1.5);
    const QPointF to = SelectorGeometry::ToDevice(QPointF(451 / 1.5, 341 / 1.5), 1.5);
    const QPointF delta = to - from;
    EXPECT_EQ(SelectorGeometry::DragBy(QRectF(300, 200, 400, 300), kHandleInside, delta.x(), delta.y(), overlay, minimum),
              QRectF(351, 241, 400, 300));
    EXPECT_EQ(SelectorGeometry::ClampRect(QRectF(-10, 100, 50, 40), overlay, minimum), QRectF(0, 100, 150, 120));
}

struct SizeCase {
    QSize confirmed;
    QSize even;
    bool accepted;
};

class MinimumSizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MinimumSizeTable, RoundsDownToEvenThenNeeds64)
{
    const SizeCase& c = GetParam();
    const QRect even = SelectorGeometry::EvenRect(QRect(QPoint(-1920, 7), c.confirmed));
    EXPECT_EQ(even, QRect(QPoint(-1920, 7), c.even));
    EXPECT_EQ(SelectorGeometry::IsLargeEnough(even), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MinimumSizeTable,
                         ::testing::Values(SizeCase{{64, 64}, {64, 64}, true}, SizeCase{{65, 65}, {64, 64}, true},
                                           SizeCase{{63, 200}, {62, 200}, false},
                                           SizeCase{{62, 200}, {62, 200}, false},
                                           SizeCase{{200, 63}, {200, 62}, false},
                                           SizeCase{{803, 601}, {802, 600}, true}));

struct PresetCase {
    QRect screen;
    QStringList entries;
};

class PresetTable : public ::testing::TestWithParam<PresetCase> {};

TEST_P(PresetTable, ListsWhatFitsTheVirtualScreen)
{
    EXPECT_EQ(RectSelectMenu::PresetsFor(GetParam().screen), GetParam().entries);
}

const QString kCustom = QString::fromUtf8("自定义");

INSTANTIATE_TEST_SUITE_P(
    Screens, PresetTable,
    ::testing::Values(PresetCase{QRect(0, 0, 1024, 768), {kCustom, "720x480", "960x640"}},
                      PresetCase{QRect(0, 0, 1366, 768), {kCustom, "720x480", "960x640", "1280x720"}},
                      PresetCase{QRect(0, 0, 1920, 1080), {kCustom, "720x480", "960x640", "1280x720", "1920x1080"}},
                      PresetCase{QRect(-1920, 0, 3840, 1080),
                                 {kCustom, "720x480", "960x640", "1280x720", "1920x1080"}},
                      PresetCase{QRect(0, 0, 640, 480), {kCustom}}));

TEST(PresetTest, OnlyTwoNumbersMakeAPreset)
{
    const QRect big(0, 0, 5000, 5000);
    EXPECT_TRUE(RectSelectMenu::FitsScreen("1280x720", big));
    EXPECT_FALSE(RectSelectMenu::FitsScreen("1280x720x3", big));
    EXPECT_FALSE(RectSelectMenu::FitsScreen("1280", big));
    EXPECT_FALSE(RectSelectMenu::FitsScreen("1280x720", QRect(0, 0, 1279, 720)));
}

// The tool bar itself: presets follow the screen of this run, signals follow
// the user's picks and typing only.
class ToolBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        menu_ = std::make_unique<RectSelectMenu>();
        combo_ = menu_->findChild<QComboBox*>("comboBox_size");
        width_ = menu_->findChild<QSpinBox*>("spinBox_width");
        height_ = menu_->findChild<QSpinBox*>("spinBox_height");
        ASSERT_TRUE(combo_ && width_ && height_);
    }
    std::unique_ptr<RectSelectMenu> menu_;
    QComboBox* combo_ = nullptr;
    QSpinBox* width_ = nullptr;
    QSpinBox* height_ = nullptr;
};

TEST_F(ToolBarTest, PickingAPresetSignalsItsSizeOnce)
{
    ASSERT_GE(combo_->count(), 2) << "the test screen fits 720x480";
    ASSERT_EQ(combo_->itemText(1), "720x480");
    QSignalSpy sizes(menu_.get(), &RectSelectMenu::sig_size);
    combo_->setCurrentIndex(1);
    ASSERT_EQ(sizes.count(), 1);
    EXPECT_EQ(sizes.at(0).at(0).toInt(), 720);
    EXPECT_EQ(sizes.at(0).at(1).toInt(), 480);
    combo_->setCurrentIndex(1);  // the same pick again changes no index
    combo_->setCurrentIndex(0);  // "自定义"
    EXPECT_EQ(sizes.count(), 1);
}

TEST_F(ToolBarTest, ShowingASizeSignalsNothingButEditingSignalsBothValues)
{
    QSignalSpy sizes(menu_.get(), &RectSelectMenu::sig_size);
    menu_->SetSize(QSize(640, 360));
    EXPECT_EQ(width_->value(), 640);
    EXPECT_EQ(height_->value(), 360);
    EXPECT_EQ(sizes.count(), 0);

    width_->setValue(800);
    emit width_->editingFinished();
    ASSERT_EQ(sizes.count(), 1);
    EXPECT_EQ(sizes.at(0).at(0).toInt(), 800);
    EXPECT_EQ(sizes.at(0).at(1).toInt(), 360);
}

// The list names the selection's size while it has one of the presets, and
// "自定义" once typing or dragging gives it another; showing it signals nothing.
TEST_F(ToolBarTest, ThePresetListFollowsTheShownSize)
{
    ASSERT_GE(combo_->count(), 2);
    QSignalSpy sizes(menu_.get(), &RectSelectMenu::sig_size);
    combo_->setCurrentIndex(1);
    ASSERT_EQ(sizes.count(), 1);
    menu_->SetSize(QSize(720, 480));
    EXPECT_EQ(combo_->currentText(), "720x480");
    menu_->SetSize(QSize(800, 480));
    EXPECT_EQ(combo_->currentIndex(), 0);
    menu_->SetSize(QSize(720, 480));
    EXPECT_EQ(combo_->currentIndex(), 1);
    EXPECT_EQ(sizes.count(), 1);
}

TEST_F(ToolBarTest, SizesBeyondTheBoxesShowTheirMaximum)
{
    menu_->SetSize(QSize(5000, 3000));
    EXPECT_EQ(width_->value(), 4096);
    EXPECT_EQ(height_->value(), 2160);
}

TEST_F(ToolBarTest, ButtonsSignalOkAndCancel)
{
    QSignalSpy ok(menu_.get(), &RectSelectMenu::sig_ok);
    QSignalSpy cancel(menu_.get(), &RectSelectMenu::sig_cancel);
    menu_->findChild<QToolButton*>("toolButton_ok")->click();
    EXPECT_EQ(ok.count(), 1);
    EXPECT_EQ(cancel.count(), 0);
    menu_->findChild<QToolButton*>("toolButton_cancel")->click();
    EXPECT_EQ(cancel.count(), 1);
}

// Density: QT_FONT_DPI is set per ctest entry.
TEST_F(ToolBarTest, SizeAndStyleFollowTheDensity)
{
    const int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
    if (dpi <= 0)
        GTEST_SKIP() << "run through ctest, which sets QT_FONT_DPI for each density";
    const double factor = dpi / 96.0;
    EXPECT_EQ(menu_->size(), QSize(qRound(433 * factor), qRound(40 * factor)));
    const QString scaled = RectSelectMenu::ScalePxStyleSheet("min-width: 433px; margin: 6px;");
    const std::map<int, QString> expected = {
        {144, "min-width: 649.5px; margin: 9px;"},
        {96, "min-width: 433px; margin: 6px;"},
        // Scaled down too, unlike the dialogs' sheets.
        {72, "min-width: 324.75px; margin: 4.5px;"},
    };
    if (expected.count(dpi)) {
        EXPECT_EQ(scaled, expected.at(dpi));
    }
    // The icon labels carry their pictures from the bundle.
    for (const char* name : {"OK_ICON_LABEL", "CANCEL_ICON_LABEL"}) {
        QWidget* label = menu_->findChild<QWidget*>(name);
        ASSERT_TRUE(label) << name;
        EXPECT_TRUE(menu_->styleSheet().contains(QString("#%1").arg(name)));
    }
    EXPECT_FALSE(QPixmap(":/image/selector/ok.png").isNull());
    EXPECT_FALSE(QPixmap(":/image/selector/cancel.png").isNull());
}

}  // namespace

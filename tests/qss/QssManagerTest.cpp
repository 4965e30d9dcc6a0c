// Style-sheet and layout scaling at the density given by QT_FONT_DPI (the
// same binary runs as several ctest entries, one per density).
#include "QssManager.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Creates one QApplication before any test and destroys it after all of them; the widgets and
// layouts below need it.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The variables are static because QApplication keeps references to argc and argv, so they
        // must outlive it.
        static int argc = 1;
        static char name[] = "qss_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

// Registering from a namespace-scope constant happens before RUN_ALL_TESTS, and gtest takes
// ownership of the environment.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class QssManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If QT_FONT_DPI is unset or not a number, this reads 0 and the test is skipped.
        dpi_ = qEnvironmentVariableIntValue("QT_FONT_DPI");
        if (dpi_ <= 0)
            GTEST_SKIP() << "run through ctest, which sets QT_FONT_DPI for each density";
    }
    int dpi_ = 0;
};

TEST_F(QssManagerTest, FactorIsLogicalDpiOver96)
{
    // At 120 DPI the factor is 1.25, at 144 it is 1.5, and at 72 it is 0.75.
    EXPECT_DOUBLE_EQ(GetDpiScale(), dpi_ / 96.0);
}

struct SheetCase {
    int dpi;
    const char* input;
    const char* expected;
};

// Only rows whose dpi matches the running density are checked. At 1.25, "width: 13px;" becomes
// 16.25px, while "border: 1px solid" and "margin: 4px" without a ';' stay as they are. In
// "padding: 2px 4px;" only the 4px before ';' scales, to 5px.
const SheetCase kSheets[] = {
    // Factor 1 and below: text untouched.
    {96, "QPushButton{width: 13px; border: 1px solid red;}", "QPushButton{width: 13px; border: 1px solid red;}"},
    {72, "QLabel{height: 12px; margin: 9px;}", "QLabel{height: 12px; margin: 9px;}"},
    // 1.25: fractions kept to six significant digits.
    {120, "QPushButton{width: 13px;}", "QPushButton{width: 16.25px;}"},
    {120, "a{height: 12px; min-width: 100px;}", "a{height: 15px; min-width: 125px;}"},
    {120, "a{border: 1px solid red; margin: 4px}", "a{border: 1px solid red; margin: 4px}"},
    {120, "a{padding: 2px 4px;}", "a{padding: 2px 5px;}"},
    {120, "a{width: 0.5px;}", "a{width: 0.625px;}"},
    {120, "a{top: -8px;}", "a{top: -10px;}"},
    {120, "a{font-size: 7px;}b{font-size: 7px;}", "a{font-size: 8.75px;}b{font-size: 8.75px;}"},
    // 1.5
    {144, "a{border-width: 1px;}", "a{border-width: 1.5px;}"},
    {144, "a{width: 13px; height: 0px;}", "a{width: 19.5px; height: 0px;}"},
    {144, "a{width: 1.5px;}", "a{width: 2.25px;}"},
    {144, "", ""},
};

TEST_F(QssManagerTest, ScalesOnlyLengthsEndingInPxSemicolon)
{
    int checked = 0;
    for (const auto& c : kSheets) {
        if (c.dpi != dpi_) continue;
        ++checked;
        EXPECT_EQ(QssManager::ScaleStyleSheet(QString::fromUtf8(c.input)).toStdString(), c.expected) << c.input;
    }
    // A density with no rows here is reported as skipped rather than as passed.
    if (checked == 0) GTEST_SKIP() << "no style-sheet cases at " << dpi_ << " DPI";
}

struct LayoutCase {
    int dpi;
    int margin, spacing;
    int expectedMargin, expectedSpacing;
};

// Expected values are truncated. At 1.25, 9 gives 11.25 → 11 and 6 gives 7.5 → 7; at 1.5, 5 gives
// 7 and 6 gives 9; at 0.75, 9 gives 6 and 6 gives 4.
const LayoutCase kLayouts[] = {
    {96, 9, 6, 9, 6},
    {120, 9, 6, 11, 7},
    {120, 9, -1, 11, -1},   // style default stays the default
    {144, 5, 6, 7, 9},
    {72, 9, 6, 6, 4},       // below 96 layouts shrink
};

TEST_F(QssManagerTest, ScalesEveryLayoutOnceThroughWidgetTree)
{
    for (const auto& c : kLayouts) {
        if (c.dpi != dpi_) continue;
        // top widget: layout with a nested layout, plus a child widget with its own layout
        QWidget top;
        auto* outer = new QVBoxLayout(&top);
        outer->setContentsMargins(c.margin, c.margin, c.margin, c.margin);
        outer->setSpacing(c.spacing);
        auto* inner = new QHBoxLayout();
        outer->addLayout(inner);
        inner->setContentsMargins(c.margin, 0, c.margin * 2, 1);
        inner->setSpacing(c.spacing);
        auto* child = new QWidget(&top);
        outer->addWidget(child);
        auto* childLayout = new QHBoxLayout(child);
        childLayout->setContentsMargins(c.margin, c.margin, c.margin, c.margin);
        childLayout->setSpacing(c.spacing);

        // Passing true scales the whole tree in the constructor: outer, the nested inner layout
        // and the child widget's own layout.
        QssManager manager(&top, true);

        const double f = dpi_ / 96.0;
        for (QLayout* l : {static_cast<QLayout*>(outer), static_cast<QLayout*>(childLayout)}) {
            QMargins m = l->contentsMargins();
            EXPECT_EQ(m, QMargins(c.expectedMargin, c.expectedMargin, c.expectedMargin, c.expectedMargin)) << "dpi " << c.dpi;
        }
        EXPECT_EQ(inner->contentsMargins(),
                  QMargins(c.expectedMargin, 0, static_cast<int>(c.margin * 2 * f), static_cast<int>(1 * f)));
        // Spacing -1 means the style default, so spacing is compared only when a real value was
        // set.
        if (c.spacing >= 0) {
            EXPECT_EQ(outer->spacing(), c.expectedSpacing);
            EXPECT_EQ(inner->spacing(), c.expectedSpacing);
            EXPECT_EQ(childLayout->spacing(), c.expectedSpacing);
        }
    }
    // A layout without a widget reports the style default as -1 and keeps it at every density.
    QVBoxLayout loose;
    loose.setSpacing(-1);
    QssManager::ScaleLayout(&loose);
    EXPECT_EQ(loose.spacing(), -1);
    // Null layouts and widgets are accepted and nothing happens.
    QssManager::ScaleLayout(nullptr);
    QssManager::ScaleWidgetLayouts(nullptr);
}

TEST_F(QssManagerTest, WithoutLayoutScalingNothingMoves)
{
    QWidget top;
    auto* layout = new QVBoxLayout(&top);
    layout->setContentsMargins(9, 9, 9, 9);
    auto* manager = new QssManager(&top);   // owned by top, as windows do it
    EXPECT_EQ(manager->parent(), &top);
    // Without the second argument, the margins stay at 9 at any density.
    EXPECT_EQ(layout->contentsMargins(), QMargins(9, 9, 9, 9));
}

TEST_F(QssManagerTest, LoadSetsScaledSheetOnParentWidgetOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("dialog.css");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString::fromUtf8("QLabel#label_title{font-size: 16px; font-family: \"微软雅黑\";}").toUtf8());
    }
    // The expected sheet comes from the same function so the check holds at every density; the 120
    // DPI branch below pins the literal result, 16px → 20px.
    const QString expected = QssManager::ScaleStyleSheet(
        QString::fromUtf8("QLabel#label_title{font-size: 16px; font-family: \"微软雅黑\";}"));

    QWidget window;
    QssManager loader(&window);
    loader.Load(path);
    EXPECT_EQ(window.styleSheet(), expected);
    if (dpi_ == 120) {
        EXPECT_EQ(window.styleSheet(), QString::fromUtf8("QLabel#label_title{font-size: 20px; font-family: \"微软雅黑\";}"));
    }

    // A missing file leaves the current sheet alone.
    loader.Load(dir.filePath("missing.css"));
    // Loading a missing file keeps the previously loaded sheet.
    EXPECT_EQ(window.styleSheet(), expected);

    // Not a widget: nothing to style, and no crash.
    QObject plain;
    // A non-widget parent and a null parent both get no sheet, and Load does not crash.
    QssManager orphan(&plain);
    orphan.Load(path);
    QssManager none(nullptr);
    none.Load(path);
}

} // namespace

// The helper a window gets when it is made frameless: what it takes from the
// window's flags and sizes, where it puts the title bar, its properties, and
// the zone every point of a shown window falls in.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QMetaProperty>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWindow>

#include "FramelessTestWindows.h"
#include "FramelessWidgetHelper.h"
#include "ShadowProxy.h"
#include "TitleHeader.h"

using namespace frameless_test;
using Hit = BasicFramelessHelper::HitCode;

namespace {

TEST(FramelessHelper, NullWindowGetsNothing)
{
    EXPECT_EQ(FramelessWidgetHelper::makeFrameless(nullptr), nullptr);
}

TEST(FramelessHelper, TakesButtonsFromFlagsAndFixedSizeForbidsResizeAndMaximise)
{
    // A plain window carries minimise and maximise hints, a dialog neither.
    QWidget window(nullptr, Qt::Window);
    auto* helper = FramelessWidgetHelper::makeFrameless(&window);
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->parent(), &window);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(helper->minimable());
    EXPECT_TRUE(helper->maximizable());
    EXPECT_TRUE(helper->resizable());
    // No layout here: the bar is built but placed nowhere.
    EXPECT_NE(helper->header()->findChild<QPushButton*>("pushButton_tessera_min"), nullptr);
    EXPECT_NE(helper->header()->findChild<QPushButton*>("pushButton_tessera_max"), nullptr);

    QWidget dialog(nullptr, Qt::Dialog);
    new QVBoxLayout(&dialog);
    auto* dialogHelper = FramelessWidgetHelper::makeFrameless(&dialog);
    EXPECT_FALSE(dialogHelper->minimable());
    EXPECT_FALSE(dialogHelper->maximizable());
    EXPECT_EQ(dialog.findChild<QPushButton*>("pushButton_tessera_min"), nullptr);
    EXPECT_EQ(dialog.findChild<QPushButton*>("pushButton_tessera_max"), nullptr);
    EXPECT_NE(dialog.findChild<QPushButton*>("pushButton_tessera_close"), nullptr);

    QWidget fixed(nullptr, Qt::Window | Qt::WindowMaximizeButtonHint);
    fixed.setFixedSize(300, 200);
    new QVBoxLayout(&fixed);
    auto* fixedHelper = FramelessWidgetHelper::makeFrameless(&fixed);
    EXPECT_FALSE(fixedHelper->resizable());
    EXPECT_FALSE(fixedHelper->maximizable());
    EXPECT_EQ(fixed.findChild<QPushButton*>("pushButton_tessera_max"), nullptr);
}

TEST(FramelessHelper, DialogWithOwnTitleRowKeepsItsRowUnderTheHiddenHeader)
{
    auto w = MakeOwnTitleWindow(Qt::Dialog);
    QWidget* top = w.window->findChild<QWidget*>("top_childWidget");
    auto* helper = FramelessWidgetHelper::makeFrameless(w.window.get());

    // Header then the named child, in a container appended to the window's layout.
    QWidget* container = top->parentWidget();
    ASSERT_NE(container, w.window.get());
    auto* layout = qobject_cast<QVBoxLayout*>(container->layout());
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->itemAt(0)->widget(), helper->header());
    EXPECT_EQ(layout->itemAt(1)->widget(), top);
    EXPECT_EQ(w.window->layout()->contentsMargins(), QMargins(0, 0, 0, 0));

    EXPECT_EQ(helper->titleHeight(), 36 + 6);
    const QObjectList objects = helper->titleObjects();
    ASSERT_EQ(objects.size(), 1 + 3);  // the window's close button, then icon, title, close
    EXPECT_EQ(objects[0], w.close);
    EXPECT_EQ(objects.last(), w.window->findChild<QPushButton*>("pushButton_tessera_close"));

    ShadowProxy* shadow = w.window->findChild<ShadowProxy*>();
    ASSERT_NE(shadow, nullptr);
    // See-through only where a compositing manager blends it (the shadow's own tests).
    EXPECT_EQ(w.window->testAttribute(Qt::WA_TranslucentBackground), shadow->isTranslucent());

    ASSERT_TRUE(ShowAndWait(w.window.get()));
    EXPECT_FALSE(helper->header()->isVisible());
    // The own row sits just inside the shadow band.
    EXPECT_EQ(w.row->mapTo(w.window.get(), QPoint(0, 0)), QPoint(5, 5));
}

TEST(FramelessHelper, MainWindowGetsTheHeaderAboveItsCentralWidget)
{
    QMainWindow window;
    auto* central = new QLabel("central");
    window.setCentralWidget(central);
    auto* helper = FramelessWidgetHelper::makeFrameless(&window);
    QWidget* container = window.centralWidget();
    ASSERT_NE(container, central);
    auto* layout = container->layout();
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->itemAt(0)->widget(), helper->header());
    EXPECT_EQ(layout->itemAt(1)->widget(), central);
    // No "header_height": the bar's styled height, plus the margin below it.
    EXPECT_EQ(helper->titleHeight(), 44 + 6);
}

TEST(FramelessHelper, WindowWithoutLayoutStillGetsShadowAndZones)
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
    window->resize(300, 200);
    auto* helper = FramelessWidgetHelper::makeFrameless(window.get());
    EXPECT_EQ(helper->header()->parent(), nullptr);
    ASSERT_NE(window->findChild<ShadowProxy*>(), nullptr);
    ASSERT_TRUE(ShowAndWait(window.get()));
    EXPECT_EQ(helper->hitTest(0, 0), Hit::HitTopLeft);
    EXPECT_EQ(helper->hitTest(150, 20), Hit::HitCaption);
    window.reset();  // the unplaced header goes with the helper
}

// Each notifying property: reads back what was set, ignores -1 and an
// unchanged value, and announces every real change once.
TEST(FramelessHelper, NotifyingPropertiesStoreAndAnnounceOnlyRealChanges)
{
    QWidget window(nullptr, Qt::Window);
    auto* helper = FramelessWidgetHelper::makeFrameless(&window);
    for (const char* name : {"titleHeight", "leftResizeMargin", "topResizeMargin", "rightResizeMargin",
                             "bottomResizeMargin"}) {
        SCOPED_TRACE(name);
        const QMetaObject* meta = helper->metaObject();
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        ASSERT_TRUE(property.hasNotifySignal());
        QSignalSpy spy(helper, property.notifySignal());
        const int before = helper->property(name).toInt();

        EXPECT_TRUE(helper->setProperty(name, -1));
        EXPECT_EQ(helper->property(name).toInt(), before);
        helper->setProperty(name, before);
        EXPECT_EQ(spy.count(), 0);

        helper->setProperty(name, 9);
        EXPECT_EQ(helper->property(name).toInt(), 9);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), 9);
        helper->setProperty(name, 0);
        EXPECT_EQ(helper->property(name).toInt(), 0);
    }
    // The two flags are plain stores.
    helper->setProperty("maximizable", false);
    EXPECT_FALSE(helper->maximizable());
    EXPECT_NE(helper->header()->findChild<QPushButton*>("pushButton_tessera_max"), nullptr);
}

struct HitCase {
    const char* what;
    QPoint point;  // window coordinates of a 400 x 300 window
    int code;
};

// The zones of a shown, resizable 400 x 300 window whose own title row is
// 36 high (title strip 42): margins of 6 inclusive, corners first, caption
// strictly inside the strip and away from clickable widgets.
TEST(FramelessHelper, ZonesOfANormalWindow)
{
    auto w = MakeOwnTitleWindow(Qt::Window, /*listRow=*/true);
    auto* helper = FramelessWidgetHelper::makeFrameless(w.window.get());
    ASSERT_TRUE(ShowAndWait(w.window.get()));
    ASSERT_EQ(w.window->size(), QSize(400, 300));

    const QPoint onCaption = w.caption->mapTo(w.window.get(), w.caption->rect().center());
    const QPoint onClose = w.close->mapTo(w.window.get(), w.close->rect().center());
    const QPoint onRowBlank = w.row->mapTo(w.window.get(), QPoint(w.row->width() / 2, 18));
    ASSERT_EQ(w.window->childAt(onRowBlank), w.row);

    const HitCase cases[] = {
        {"top-left corner", {0, 0}, Hit::HitTopLeft},
        {"left edge at the margin", {6, 100}, Hit::HitLeft},
        {"just inside the left margin", {7, 100}, Hit::HitClient},
        {"top edge", {200, 6}, Hit::HitTop},
        {"top-right corner", {399, 0}, Hit::HitTopRight},
        {"right edge", {394, 100}, Hit::HitRight},
        {"just inside the right margin", {393, 100}, Hit::HitClient},
        {"bottom-left corner", {0, 299}, Hit::HitBottomLeft},
        {"bottom-right corner", {399, 299}, Hit::HitBottomRight},
        {"bottom edge", {200, 294}, Hit::HitBottom},
        {"label inside a listed row", onCaption, Hit::HitCaption},
        {"listed close button", onClose, Hit::HitClient},
        {"blank part of a listed row", onRowBlank, Hit::HitClient},
        {"body just above the strip end", {200, 41}, Hit::HitCaption},
        {"body at the strip end", {200, 42}, Hit::HitClient},
        {"body", {200, 150}, Hit::HitClient},
    };
    for (const HitCase& c : cases) {
        EXPECT_EQ(helper->hitTest(c.point.x(), c.point.y()), c.code) << c.what;
    }
}

TEST(FramelessHelper, MaximisedOrFixedWindowsHaveNoResizeZones)
{
    auto fixed = MakeOwnTitleWindow(Qt::Dialog);
    fixed.window->setFixedSize(400, 300);
    auto* fixedHelper = FramelessWidgetHelper::makeFrameless(fixed.window.get());
    ASSERT_TRUE(ShowAndWait(fixed.window.get()));
    EXPECT_EQ(fixedHelper->hitTest(0, 0), Hit::HitClient);  // the top row is never caption
    EXPECT_EQ(fixedHelper->hitTest(200, 0), Hit::HitClient);
    EXPECT_EQ(fixedHelper->hitTest(0, 20), Hit::HitCaption);
    EXPECT_EQ(fixedHelper->hitTest(399, 299), Hit::HitClient);

    auto w = MakeOwnTitleWindow(Qt::Window);
    auto* helper = FramelessWidgetHelper::makeFrameless(w.window.get());
    ASSERT_TRUE(ShowAndWait(w.window.get()));
    w.window->showMaximized();
    ASSERT_TRUE(WaitUntil([&] { return w.window->windowHandle()->width() > 400; }));
    EXPECT_EQ(helper->hitTest(0, 0), Hit::HitClient);
    EXPECT_EQ(helper->hitTest(0, 150), Hit::HitClient);
    EXPECT_EQ(helper->hitTest(200, 3), Hit::HitCaption);
    EXPECT_EQ(helper->hitTest(200, 41), Hit::HitCaption);
}

}  // namespace

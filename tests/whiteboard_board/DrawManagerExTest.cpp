// The controller driven by mouse events on a real view: the items it makes,
// their geometry and pens, the history it keeps, clearing and text editing.
#include "DrawManagerEx.h"

#include "BoardTestView.h"
#include "CLineItem.h"
#include "DrawState.h"
#include "EraseItem.h"
#include "GraphicsScene.h"
#include "textItemchange.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace {

class DrawManagerExTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<BoardTestView>();
        manager = std::make_unique<DrawManagerEx>(view.get());
        view->manager = manager.get();
        state = manager->drawState();
    }
    void TearDown() override
    {
        view->manager = nullptr;
        manager.reset();
        view.reset();
    }

    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
    {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, QPointF(pos), QPointF(view->viewport()->mapToGlobal(pos)),
                          type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }
    void drag(std::vector<QPoint> points)
    {
        mouse(QEvent::MouseButtonPress, points.front());
        for (size_t i = 1; i < points.size(); ++i)
            mouse(QEvent::MouseMove, points[i]);
        mouse(QEvent::MouseButtonRelease, points.back());
    }

    QImage render() const
    {
        QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        state->scene->render(&painter, QRectF(0, 0, 400, 300), QRectF(0, 0, 400, 300));
        return image;
    }

    std::unique_ptr<BoardTestView> view;
    std::unique_ptr<DrawManagerEx> manager;
    DrawState* state = nullptr;
};

TEST_F(DrawManagerExTest, ConstructionInstallsBoardSceneOnView)
{
    ASSERT_NE(state->scene, nullptr);
    EXPECT_NE(dynamic_cast<GraphicsScene*>(state->scene), nullptr);
    EXPECT_EQ(view->scene(), state->scene);
    EXPECT_EQ(state->view, view.get());
    EXPECT_EQ(state->scene->sceneRect(), QRectF(0, 0, 400, 300));
    EXPECT_EQ(manager->fontSize(), 14);
    EXPECT_FALSE(manager->isPressed());
}

// Tool bar, view and hot keys connect to the controller by signature text at
// run time; a renamed slot or changed argument would silently cut a wire.
TEST_F(DrawManagerExTest, DeclaresTheSignaturesOthersConnectTo)
{
    const QMetaObject* meta = manager->metaObject();
    for (const char* signal : {"sg_exitchoose()", "sg_cursor(QString)", "sg_widstayontop()"})
        EXPECT_GE(meta->indexOfSignal(signal), 0) << signal;
    for (const char* slot : {"slot_mousestate(QString,int,int)", "slot_figure(QString)", "slot_color(QString)",
                             "slot_width(int)", "slot_clear()", "slot_undo()", "slot_redo()",
                             "editorLostFocus(textItemchange*)",
                             "slot_changeFontSize(int)"})
        EXPECT_GE(meta->indexOfSlot(slot), 0) << slot;
}

struct RubberBandCase {
    const char* figure;
    int itemType;
    QPoint press;
    std::vector<QPoint> moves;
};

void PrintTo(const RubberBandCase& c, std::ostream* os)
{
    *os << c.figure << " with " << c.moves.size() << " moves";
}

class RubberBand : public DrawManagerExTest, public ::testing::WithParamInterface<RubberBandCase> {};

// Every move replaces the drag's item: one record, one item, spanning the press
// point and the last position, drawn with the chosen colour and width.
TEST_P(RubberBand, OneRecordFromPressToLastMove)
{
    const RubberBandCase& c = GetParam();
    manager->slot_figure(c.figure);
    manager->slot_color("#00ff00");
    manager->slot_width(3);
    std::vector<QPoint> points{c.press};
    points.insert(points.end(), c.moves.begin(), c.moves.end());
    drag(points);

    ASSERT_EQ(state->shapes.size(), 1);
    EXPECT_EQ(state->index, 0);
    const ShapeRecord& record = state->shapes.first();
    EXPECT_EQ(record.isStart, 1);
    EXPECT_EQ(record.figure, c.figure);
    ASSERT_EQ(state->scene->items().size(), 1);
    QGraphicsItem* item = state->scene->items().first();
    EXPECT_EQ(item, record.item);
    ASSERT_EQ(item->type(), c.itemType);

    const QPoint end = points.back();
    const QRectF box = QRectF(QPointF(c.press), QPointF(end)).normalized();
    QPen pen;
    if (auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item)) {
        EXPECT_EQ(line->line(), QLineF(c.press, end));
        pen = line->pen();
    } else if (auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item)) {
        EXPECT_EQ(rect->rect(), box);
        EXPECT_EQ(rect->brush().style(), Qt::NoBrush);
        pen = rect->pen();
    } else if (auto* ellipse = qgraphicsitem_cast<QGraphicsEllipseItem*>(item)) {
        EXPECT_EQ(ellipse->rect(), box);
        EXPECT_EQ(ellipse->brush().style(), Qt::NoBrush);
        pen = ellipse->pen();
    } else {
        auto* arrow = static_cast<CLineItem*>(item);
        EXPECT_EQ(arrow->start(), QPointF(c.press));
        EXPECT_EQ(arrow->end(), QPointF(end));
        EXPECT_EQ(arrow->color(), QColor(0, 255, 0));
        return;
    }
    EXPECT_EQ(pen.color(), QColor(0, 255, 0));
    EXPECT_EQ(pen.width(), 3);
    EXPECT_EQ(pen.style(), Qt::SolidLine);
    EXPECT_EQ(pen.capStyle(), Qt::SquareCap);
    EXPECT_EQ(pen.joinStyle(), Qt::BevelJoin);
}

INSTANTIATE_TEST_SUITE_P(Figures, RubberBand, ::testing::Values(
    RubberBandCase{"line", QGraphicsLineItem::Type, {10, 20}, {{50, 60}, {80, 90}}},
    RubberBandCase{"line", QGraphicsLineItem::Type, {10, 20}, {}},
    RubberBandCase{"rect", QGraphicsRectItem::Type, {120, 90}, {{60, 60}, {20, 30}}},
    RubberBandCase{"rect", QGraphicsRectItem::Type, {120, 90}, {}},
    RubberBandCase{"ellipse", QGraphicsEllipseItem::Type, {30, 200}, {{100, 100}, {150, 40}}},
    RubberBandCase{"ellipse", QGraphicsEllipseItem::Type, {30, 200}, {}},
    RubberBandCase{"arrow", QGraphicsItem::UserType, {300, 100}, {{200, 150}, {50, 120}}},
    RubberBandCase{"arrow", QGraphicsItem::UserType, {300, 100}, {}}));

struct TrailCase {
    const char* figure;
    int wantWidth;
    QColor wantColor;
    int topSignals;  // sg_widstayontop per stroke
};

void PrintTo(const TrailCase& c, std::ostream* os) { *os << c.figure; }

class Trail : public DrawManagerExTest, public ::testing::WithParamInterface<TrailCase> {};

// Pen and eraser leave one segment per move, each starting where the last ended.
TEST_P(Trail, ChainsSegmentsFromPreviousPosition)
{
    const TrailCase& c = GetParam();
    manager->slot_figure(c.figure);
    manager->slot_width(6);
    manager->slot_color("#0000ff");
    QSignalSpy onTop(manager.get(), SIGNAL(sg_widstayontop()));
    drag({{10, 10}, {20, 15}, {30, 40}});

    ASSERT_EQ(state->shapes.size(), 3);
    EXPECT_EQ(state->index, 2);
    const QLineF want[] = {{10, 10, 10, 10}, {10, 10, 20, 15}, {20, 15, 30, 40}};
    for (int i = 0; i < 3; ++i) {
        const ShapeRecord& record = state->shapes.at(i);
        EXPECT_EQ(record.isStart, i == 0 ? 1 : 0) << i;
        auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(record.item);
        ASSERT_NE(line, nullptr) << i;
        EXPECT_EQ(line->line(), want[i]) << i;
        EXPECT_EQ(line->pen().width(), c.wantWidth);
        EXPECT_EQ(line->pen().color(), c.wantColor);
        EXPECT_EQ(dynamic_cast<EraseItem*>(record.item) != nullptr, c.topSignals > 0);
    }
    EXPECT_EQ(onTop.count(), c.topSignals);

    // Moves after the release draw nothing.
    mouse(QEvent::MouseMove, {90, 90});
    EXPECT_EQ(state->shapes.size(), 3);

    manager->slot_undo();
    EXPECT_EQ(state->index, -1);
    for (const ShapeRecord& record : state->shapes)
        EXPECT_FALSE(record.item->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Figures, Trail, ::testing::Values(
    TrailCase{"curve", 6, QColor(0, 0, 255), 0},
    TrailCase{"erase", 40, QColor(0, 0, 0, 1), 3}));

TEST_F(DrawManagerExTest, UnknownFigureDrawsNothing)
{
    manager->slot_figure("hexagon");
    drag({{10, 10}, {50, 50}});
    EXPECT_TRUE(state->shapes.isEmpty());
    EXPECT_TRUE(state->scene->items().isEmpty());
}

TEST_F(DrawManagerExTest, FigureChoosesCursor)
{
    const struct {
        const char* figure;
        const char* cursor;
    } cases[] = {{"curve", "curve"}, {"erase", "erase"}, {"line", "normal"}, {"text", "normal"}, {"bogus", "normal"}};
    for (const auto& c : cases) {
        QSignalSpy spy(manager.get(), SIGNAL(sg_cursor(QString)));
        manager->slot_figure(c.figure);
        ASSERT_EQ(spy.count(), 1) << c.figure;
        EXPECT_EQ(spy.at(0).at(0).toString(), c.cursor);
        EXPECT_EQ(state->figure, c.figure);
    }
}

TEST_F(DrawManagerExTest, ArrowHeadFollowsPenWidth)
{
    manager->slot_figure("arrow");
    const int table[][2] = {{1, 10}, {2, 10}, {3, 20}, {6, 30}};
    for (const auto& row : table) {
        manager->slot_width(row[0]);
        drag({{10, 10}, {100, 10}});
        auto* arrow = static_cast<CLineItem*>(state->shapes.last().item);
        EXPECT_DOUBLE_EQ(arrow->headSize(), row[1]) << "width " << row[0];
    }
}

// Undo and redo across mixed strokes drawn with the mouse, then a new stroke
// after an undo drops the undone one for good.
TEST_F(DrawManagerExTest, UndoRedoAcrossMouseStrokes)
{
    manager->slot_figure("curve");
    drag({{10, 10}, {20, 20}, {30, 30}, {40, 40}});
    manager->slot_figure("rect");
    drag({{100, 100}, {150, 150}});
    ASSERT_EQ(state->shapes.size(), 5);

    manager->slot_undo();
    EXPECT_EQ(state->index, 3);
    manager->slot_undo();
    EXPECT_EQ(state->index, -1);
    manager->slot_redo();
    EXPECT_EQ(state->index, 3);
    EXPECT_FALSE(state->shapes.at(4).item->isVisible());
    manager->slot_redo();
    EXPECT_EQ(state->index, 4);
    EXPECT_TRUE(state->shapes.at(4).item->isVisible());

    manager->slot_undo();
    manager->slot_figure("line");
    drag({{200, 10}, {250, 60}});
    EXPECT_EQ(state->shapes.size(), 5);
    EXPECT_EQ(state->index, 4);
    EXPECT_EQ(state->shapes.at(4).figure, "line");
    EXPECT_EQ(state->scene->items().size(), 5);
}

// Clear takes everything off the board as one step: undo brings it back,
// redo takes it off again, and the scene stays.
TEST_F(DrawManagerExTest, ClearIsOneStepUndoBringsTheBoardBack)
{
    manager->slot_figure("line");
    drag({{10, 10}, {50, 50}});
    manager->slot_figure("rect");
    drag({{60, 60}, {90, 90}});
    manager->slot_figure("curve");
    drag({{100, 100}, {120, 120}, {140, 130}});
    manager->slot_undo();
    QGraphicsScene* scene = state->scene;

    manager->slot_clear();
    EXPECT_EQ(state->scene, scene);
    EXPECT_EQ(view->scene(), scene);
    EXPECT_EQ(render().pixelColor(30, 30).alpha(), 0);
    EXPECT_EQ(render().pixelColor(60, 75).alpha(), 0);
    ASSERT_EQ(state->shapes.size(), 3) << "line, rect and the clear; the undone pen is gone";
    EXPECT_EQ(state->shapes.last().figure, "clear");
    EXPECT_EQ(scene->items().size(), 2);

    manager->slot_undo();
    EXPECT_EQ(render().pixelColor(30, 30), QColor(255, 0, 0));
    EXPECT_EQ(render().pixelColor(60, 75), QColor(255, 0, 0));
    manager->slot_redo();
    EXPECT_EQ(render().pixelColor(30, 30).alpha(), 0);
    manager->slot_undo();
    manager->slot_undo();
    EXPECT_EQ(render().pixelColor(30, 30), QColor(255, 0, 0));
    EXPECT_EQ(render().pixelColor(60, 75).alpha(), 0) << "undo goes on past the clear";

    // Drawing after an undone clear drops the clear like any undone step.
    manager->slot_redo();
    manager->slot_redo();
    manager->slot_undo();
    drag({{200, 200}, {220, 220}});
    ASSERT_EQ(state->shapes.size(), 4) << "line, rect and the new pen stroke of two records";
    for (const ShapeRecord& record : state->shapes)
        EXPECT_NE(record.figure, "clear");
}

// The eraser cuts through what lies under it, and undoing it brings the
// stroke back.
TEST_F(DrawManagerExTest, EraserClearsPixelsUntilUndone)
{
    manager->slot_figure("line");
    manager->slot_width(6);
    drag({{20, 50}, {180, 50}});
    ASSERT_EQ(render().pixelColor(100, 50), QColor(255, 0, 0));

    manager->slot_figure("erase");
    drag({{100, 30}, {100, 70}});
    QImage erased = render();
    EXPECT_LE(erased.pixelColor(100, 50).alpha(), 1);
    EXPECT_EQ(erased.pixelColor(30, 50), QColor(255, 0, 0));
    EXPECT_EQ(erased.pixelColor(170, 50), QColor(255, 0, 0));

    manager->slot_undo();
    EXPECT_EQ(render().pixelColor(100, 50), QColor(255, 0, 0));
}

TEST_F(DrawManagerExTest, ShapesAreOutlinedNotFilled)
{
    manager->slot_figure("rect");
    manager->slot_width(3);
    drag({{50, 50}, {150, 150}});
    manager->slot_figure("ellipse");
    drag({{200, 50}, {300, 150}});
    const QImage image = render();
    EXPECT_EQ(image.pixelColor(50, 100), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(100, 100).alpha(), 0);
    EXPECT_EQ(image.pixelColor(200, 100), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(250, 100).alpha(), 0);
}

class TextEditing : public DrawManagerExTest {
protected:
    void SetUp() override
    {
        DrawManagerExTest::SetUp();
        view->show();
        QApplication::setActiveWindow(view.get());
        if (!QTest::qWaitForWindowActive(view.get()))
            GTEST_SKIP() << "the platform gives no active window, so no item can hold keyboard focus";
    }
    void TearDown() override { g_textEditable = false; DrawManagerExTest::TearDown(); }
};

// A press with the text tool makes an empty, focused text at the press point
// that takes typing at once; the next press only ends the editing.
TEST_F(TextEditing, TextToolMakesEditableTextAndNextPressEndsEditing)
{
    manager->slot_figure("text");
    manager->slot_color("#123456");
    drag({{40, 50}});
    ASSERT_EQ(state->shapes.size(), 1);
    auto* text = dynamic_cast<textItemchange*>(state->shapes.first().item);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->pos(), QPointF(40, 50));
    EXPECT_EQ(text->defaultTextColor(), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(text->font().pointSize(), 14);
    EXPECT_TRUE(text->toPlainText().isEmpty());
    ASSERT_TRUE(text->hasFocus());
    QTest::keyClicks(view.get(), "hi");
    EXPECT_EQ(text->toPlainText(), "hi");

    // Another figure ends the editing: its first drag draws that figure from
    // the press point, a stroke of its own.
    manager->slot_figure("line");
    EXPECT_FALSE(text->hasFocus());
    EXPECT_EQ(text->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_FALSE(text->flags() & QGraphicsItem::ItemIsMovable);
    drag({{300, 250}, {350, 280}});
    ASSERT_EQ(state->shapes.size(), 2);
    auto* line = dynamic_cast<QGraphicsLineItem*>(state->shapes.last().item);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->line(), QLineF(300, 250, 350, 280));
    EXPECT_EQ(state->shapes.last().isStart, 1);
    manager->slot_undo();
    EXPECT_TRUE(text->isVisible()) << "one undo took the text along";
}

// A press that only ends the writing of a text starts no drag: the moves
// after it draw nothing, least of all a trail from the text's point.
TEST_F(TextEditing, PressThatEndsTheTextStartsNoDrag)
{
    int texts = 0;
    for (const char* figure : {"curve", "erase", "rect"}) {
        SCOPED_TRACE(figure);
        manager->slot_figure("text");
        drag({{40, 50 + 40 * texts}});
        ASSERT_EQ(state->shapes.size(), ++texts);
        auto* text = dynamic_cast<textItemchange*>(state->shapes.last().item);
        ASSERT_NE(text, nullptr);
        ASSERT_TRUE(text->hasFocus());
        QTest::keyClicks(view.get(), "abc");
        // The figure changes under a text that still has the focus.
        state->figure = QString::fromLatin1(figure);
        drag({{300, 250}, {320, 260}, {350, 280}});
        EXPECT_FALSE(text->hasFocus());
        EXPECT_EQ(state->shapes.size(), texts) << "the press that ended the text drew";
    }
}

TEST_F(TextEditing, FontSizeAppliesToNewTexts)
{
    manager->slot_figure("text");
    manager->slot_changeFontSize(26);
    drag({{40, 50}});
    auto* text = dynamic_cast<textItemchange*>(state->shapes.last().item);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->font().pointSize(), 26);
}

TEST_F(TextEditing, DoubleClickReopensFixedTextOnlyWhenAllowed)
{
    manager->slot_figure("text");
    drag({{40, 50}});
    auto* text = dynamic_cast<textItemchange*>(state->shapes.first().item);
    ASSERT_NE(text, nullptr);
    QTest::keyClicks(view.get(), "abc");
    text->clearFocus();
    ASSERT_EQ(text->textInteractionFlags(), Qt::NoTextInteraction);

    const QPoint inside = view->mapFromScene(text->mapToScene(text->boundingRect().center()));
    // These clicks are for the item alone; the controller would start a new text.
    view->manager = nullptr;
    g_textEditable = false;
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(text->textInteractionFlags(), Qt::NoTextInteraction);

    g_textEditable = true;
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(text->textInteractionFlags(), Qt::TextEditorInteraction);
    EXPECT_TRUE(text->hasFocus());
}

// An empty text dropped by the editor leaves neither a record nor a current
// shape pointing at it, so undo, redo and the next press stay safe.
TEST_F(DrawManagerExTest, EmptyTextDroppedByEditorLeavesNoDanglingRecord)
{
    manager->slot_figure("rect");
    drag({{10, 10}, {30, 30}});
    manager->slot_figure("text");
    drag({{40, 50}});
    QPointer<textItemchange> text = dynamic_cast<textItemchange*>(state->shapes.last().item);
    ASSERT_FALSE(text.isNull());

    manager->editorLostFocus(text.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(text.isNull());
    ASSERT_EQ(state->shapes.size(), 1);
    EXPECT_EQ(state->index, 0);

    manager->slot_undo();
    manager->slot_redo();
    manager->slot_figure("line");
    drag({{100, 100}, {120, 120}});
    EXPECT_EQ(state->shapes.size(), 2);
}

}  // namespace

// The stroke history on its own: undo and redo by strokes, the redo tail, the
// rubber-band pop, clearing the board as one undoable step and forgetting it all.
#include "DrawState.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

class DrawStateTest : public ::testing::Test {
protected:
    void SetUp() override { state.scene = &scene; }

    // Appends one stroke: a start record plus `segments` continuation records.
    void pushStroke(const char* figure, int segments)
    {
        for (int i = 0; i <= segments; ++i) {
            ShapeRecord record;
            record.figure = QString::fromLatin1(figure);
            record.item = new QGraphicsRectItem(0, 0, 1, 1);
            record.isStart = i == 0 ? 1 : 0;
            state.pushShape(record);
        }
    }

    // "P3 S E2 C": pen with three segments, one shape, eraser with two
    // segments, the board cleared.
    void build(const std::string& history)
    {
        for (size_t i = 0; i < history.size(); ++i) {
            const char c = history[i];
            if (c == 'S')
                pushStroke("rect", 0);
            else if (c == 'P' || c == 'E')
                pushStroke(c == 'P' ? "curve" : "erase", history[++i] - '0');
            else if (c == 'C')
                state.clearBoard();
        }
    }

    // One character a record: its item shown (1) or not (0); C for a clear.
    std::string visibility() const
    {
        std::string out;
        for (const ShapeRecord& record : state.shapes)
            out += !record.item ? 'C' : record.item->isVisible() ? '1' : '0';
        return out;
    }

    QGraphicsScene scene;
    DrawState state;
};

TEST_F(DrawStateTest, FreshStateHasDefaults)
{
    DrawState fresh;
    EXPECT_EQ(fresh.index, -1);
    EXPECT_EQ(fresh.figure, "curve");
    EXPECT_EQ(fresh.width, 1);
    EXPECT_EQ(fresh.color, QColor(255, 0, 0));
    EXPECT_TRUE(fresh.mouseState.isEmpty());
    EXPECT_TRUE(fresh.shapes.isEmpty());
}

TEST_F(DrawStateTest, PushAddsItemToSceneShowsItAndMovesIndex)
{
    ShapeRecord record;
    record.figure = "rect";
    auto* item = new QGraphicsRectItem(0, 0, 5, 5);
    item->hide();
    record.item = item;
    state.pushShape(record);
    EXPECT_EQ(state.index, 0);
    EXPECT_EQ(item->scene(), &scene);
    EXPECT_TRUE(item->isVisible());
}

struct UndoRedoCase {
    const char* history;
    const char* ops;  // u = undo, r = redo
    int index;
    const char* visible;
};

void PrintTo(const UndoRedoCase& c, std::ostream* os)
{
    *os << "history \"" << c.history << "\" ops \"" << c.ops << "\"";
}

class DrawStateUndoRedo : public DrawStateTest, public ::testing::WithParamInterface<UndoRedoCase> {};

TEST_P(DrawStateUndoRedo, WalksWholeStrokes)
{
    const UndoRedoCase& c = GetParam();
    build(c.history);
    const int records = state.shapes.size();
    for (const char* op = c.ops; *op; ++op) {
        if (*op == 'u')
            state.undo();
        else
            state.redo();
    }
    EXPECT_EQ(state.index, c.index);
    EXPECT_EQ(visibility(), c.visible);
    // Undo and redo only hide and show: nothing leaves the history or the scene.
    EXPECT_EQ(state.shapes.size(), records);
    EXPECT_EQ(scene.items().size(), records - int(std::count(c.visible, c.visible + std::strlen(c.visible), 'C')));
}

INSTANTIATE_TEST_SUITE_P(Sequences, DrawStateUndoRedo, ::testing::Values(
    UndoRedoCase{"", "urur", -1, ""},
    UndoRedoCase{"P5", "u", -1, "000000"},
    UndoRedoCase{"P3S", "u", 3, "11110"},
    UndoRedoCase{"P3S", "uu", -1, "00000"},
    UndoRedoCase{"P3S", "uur", 3, "11110"},
    UndoRedoCase{"P3S", "uurr", 4, "11111"},
    UndoRedoCase{"P3S", "uurrr", 4, "11111"},
    UndoRedoCase{"P3S", "r", 4, "11111"},
    UndoRedoCase{"SSS", "uuuur", 0, "100"},
    UndoRedoCase{"SSS", "uuuu", -1, "000"},
    UndoRedoCase{"E2P1", "uur", 2, "11100"},
    UndoRedoCase{"P2P2", "uur", 2, "111000"},
    UndoRedoCase{"P2P2", "uurrr", 5, "111111"},
    UndoRedoCase{"SP2S", "uuur", 0, "10000"},
    UndoRedoCase{"SP2S", "uuurr", 3, "11110"},
    // A clear is one step: undo shows what it took off, redo takes it off again.
    UndoRedoCase{"SP2C", "", 4, "0000C"},
    UndoRedoCase{"SP2C", "u", 3, "1111C"},
    UndoRedoCase{"SP2C", "ur", 4, "0000C"},
    UndoRedoCase{"SP2C", "uu", 0, "1000C"},
    UndoRedoCase{"SP2C", "uuurr", 3, "1111C"},
    // A second clear takes off only what came after the first.
    UndoRedoCase{"SCSC", "", 3, "0C0C"},
    UndoRedoCase{"SCSC", "u", 2, "0C1C"},
    UndoRedoCase{"SCSC", "uuu", 0, "1C0C"},
    UndoRedoCase{"SCSC", "uuurrr", 3, "0C0C"},
    UndoRedoCase{"SCSC", "uuuurr", 1, "0C0C"}));

TEST_F(DrawStateTest, DrawingAfterUndoDropsRedoTailAndItsItems)
{
    build("P3S");
    state.undo();
    state.undo();
    ASSERT_EQ(state.index, -1);

    pushStroke("rect", 0);
    EXPECT_EQ(state.shapes.size(), 1);
    EXPECT_EQ(state.index, 0);
    EXPECT_EQ(scene.items().size(), 1);
    EXPECT_EQ(scene.items().first(), state.shapes.first().item);

    state.redo();
    EXPECT_EQ(state.index, 0);
    EXPECT_EQ(state.shapes.size(), 1);
}

TEST_F(DrawStateTest, PopTakesBackTheLastRecordAndItsItem)
{
    build("SS");
    state.popShape();
    EXPECT_EQ(state.shapes.size(), 1);
    EXPECT_EQ(state.index, 0);
    EXPECT_EQ(scene.items().size(), 1);
    EXPECT_EQ(scene.items().first(), state.shapes.first().item);
}

TEST_F(DrawStateTest, PopOnEmptyOrUndoneHistoryOnlyResetsIndex)
{
    state.popShape();
    EXPECT_EQ(state.index, -1);

    build("S");
    state.undo();
    state.popShape();
    EXPECT_EQ(state.index, -1);
    EXPECT_EQ(state.shapes.size(), 1);
}

// An undo in the middle of a rubber-band drag must not cost the user the
// stroke drawn before the drag.
TEST_F(DrawStateTest, UndoDuringDragKeepsEarlierStroke)
{
    build("S");
    QGraphicsItem* earlier = state.shapes.first().item;
    build("S");  // the drag's press
    state.undo();
    ASSERT_EQ(state.index, 0);

    state.popShape();  // the drag's next move
    pushStroke("rect", 0);
    ASSERT_EQ(state.shapes.size(), 2);
    EXPECT_EQ(state.shapes.first().item, earlier);
    EXPECT_TRUE(earlier->isVisible());
    EXPECT_EQ(earlier->scene(), &scene);
    EXPECT_EQ(state.index, 1);
}

TEST_F(DrawStateTest, ClearWithNothingShownAddsNoStep)
{
    state.clearBoard();
    EXPECT_TRUE(state.shapes.isEmpty());
    build("S");
    state.undo();
    state.clearBoard();
    EXPECT_EQ(visibility(), "0");
    EXPECT_EQ(state.index, -1);
    state.redo();
    EXPECT_EQ(visibility(), "1") << "the undone stroke can still be redone";
}

TEST_F(DrawStateTest, ClearAfterUndoDropsTheRedoTail)
{
    build("SS");
    state.undo();
    state.clearBoard();
    EXPECT_EQ(visibility(), "0C");
    EXPECT_EQ(state.index, 1);
    EXPECT_EQ(scene.items().size(), 1);
    state.undo();
    EXPECT_EQ(visibility(), "1C");
}

TEST_F(DrawStateTest, ForgottenItemLeavesNoClearHoldingIt)
{
    build("SSC");
    QGraphicsItem* gone = state.shapes.at(1).item;
    state.forgetItem(gone);
    scene.removeItem(gone);
    delete gone;
    ASSERT_EQ(visibility(), "0C");
    EXPECT_EQ(state.shapes.last().cleared.size(), 1);
    state.undo();
    EXPECT_EQ(visibility(), "1C");
}

TEST_F(DrawStateTest, ClearForgetsRecordsIncludingRedoTail)
{
    build("P2S");
    state.undo();
    state.clearShapes();
    EXPECT_TRUE(state.shapes.isEmpty());
    EXPECT_EQ(state.index, -1);
    state.undo();
    state.redo();
    EXPECT_EQ(state.index, -1);
}

}  // namespace

#include <gtest/gtest.h>

#include "CornerHitTest.h"

namespace {

struct HitCase {
    QPoint p;
    CornerHitTest::Mode mode;
    Qt::CursorShape cursor;
};

class CornerHitTestTable : public ::testing::TestWithParam<HitCase> {};

// Frame (100,100)-(299,199): right and bottom are the inclusive QRect edges.
TEST_P(CornerHitTestTable, ChoosesDragModeAndCursor) {
    const QRect frame(100, 100, 200, 100);
    Qt::CursorShape cursor = Qt::BlankCursor;
    EXPECT_EQ(CornerHitTest::At(frame, GetParam().p, &cursor), GetParam().mode);
    EXPECT_EQ(cursor, GetParam().cursor);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, CornerHitTestTable,
    ::testing::Values(HitCase{{100, 100}, CornerHitTest::TopLeft, Qt::SizeFDiagCursor},
                      HitCase{{96, 104}, CornerHitTest::TopLeft, Qt::SizeFDiagCursor},
                      HitCase{{95, 100}, CornerHitTest::Move, Qt::ArrowCursor},
                      HitCase{{100, 105}, CornerHitTest::Move, Qt::ArrowCursor},
                      HitCase{{303, 96}, CornerHitTest::TopRight, Qt::SizeBDiagCursor},
                      HitCase{{104, 203}, CornerHitTest::BottomLeft, Qt::SizeBDiagCursor},
                      HitCase{{299, 199}, CornerHitTest::BottomRight, Qt::SizeFDiagCursor},
                      HitCase{{200, 150}, CornerHitTest::Move, Qt::ArrowCursor}));

// On a frame smaller than the catch distance every corner is in reach; the
// order top-left, top-right, bottom-left, bottom-right decides.
TEST(CornerHitTestOrder, FirstCornerInOrderWins) {
    const QRect tiny(10, 10, 4, 4);  // corners (10,10) (13,10) (10,13) (13,13)
    EXPECT_EQ(CornerHitTest::At(tiny, QPoint(12, 12)), CornerHitTest::TopLeft);
    EXPECT_EQ(CornerHitTest::At(tiny, QPoint(16, 11)), CornerHitTest::TopRight);
    EXPECT_EQ(CornerHitTest::At(tiny, QPoint(8, 17)), CornerHitTest::BottomLeft);
    EXPECT_EQ(CornerHitTest::At(tiny, QPoint(17, 17)), CornerHitTest::BottomRight);
}

}  // namespace

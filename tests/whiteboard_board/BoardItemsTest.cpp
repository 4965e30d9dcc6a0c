// The board's own items: the arrow's outline and painting, the eraser and
// text backings.
#include "CLineItem.h"
#include "textItemchange.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>

namespace {

QImage renderScene(QGraphicsScene& scene)
{
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    scene.render(&painter, QRectF(0, 0, 200, 200), QRectF(0, 0, 200, 200));
    return image;
}

std::vector<QPointF> pointsOf(const QPainterPath& path)
{
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i)
        points.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
    return points;
}

void expectNear(const QPointF& got, const QPointF& want, const char* what)
{
    EXPECT_NEAR(got.x(), want.x(), 1e-9) << what;
    EXPECT_NEAR(got.y(), want.y(), 1e-9) << what;
}

TEST(CLineItemTest, OutlineOfHorizontalArrow)
{
    CLineItem arrow(QPointF(0, 0), QPointF(100, 0));
    EXPECT_DOUBLE_EQ(arrow.headSize(), 10.0);
    EXPECT_FALSE(arrow.color().isValid());
    const double cx = 100 - 5 * std::sqrt(3.0);
    const auto points = pointsOf(arrow.arrowPath());
    ASSERT_EQ(points.size(), 7u);
    expectNear(points[0], {0, 0}, "tail");
    expectNear(points[1], {cx, -2.5}, "A1");
    expectNear(points[2], {cx, -5}, "B1");
    expectNear(points[3], {100, 0}, "tip");
    expectNear(points[4], {cx, 5}, "B2");
    expectNear(points[5], {cx, 2.5}, "A2");
    expectNear(points[6], {0, 0}, "back to tail");
    EXPECT_EQ(arrow.boundingRect(), arrow.arrowPath().controlPointRect());
}

// The side points are ordered by position, so an arrow drawn right to left
// traces the same kind of outline as one drawn left to right.
TEST(CLineItemTest, OutlineOrderIndependentOfDirection)
{
    CLineItem arrow(QPointF(100, 50), QPointF(20, 50));
    arrow.setHeadSize(20);
    const double cx = 20 + 10 * std::sqrt(3.0);
    const auto points = pointsOf(arrow.arrowPath());
    ASSERT_EQ(points.size(), 7u);
    expectNear(points[1], {cx, 45}, "A1");
    expectNear(points[2], {cx, 40}, "B1");
    expectNear(points[4], {cx, 60}, "B2");
    expectNear(points[5], {cx, 55}, "A2");
}

TEST(CLineItemTest, ZeroLengthArrowBuildsHeadAboveTipAndPaintsNothing)
{
    QGraphicsScene scene;
    auto* arrow = new CLineItem(QPointF(100, 100), QPointF(100, 100));
    arrow->setColor(Qt::red);
    scene.addItem(arrow);
    const double cy = 100 - 5 * std::sqrt(3.0);
    const auto points = pointsOf(arrow->arrowPath());
    ASSERT_EQ(points.size(), 7u);
    expectNear(points[2], {95, cy}, "B1");
    expectNear(points[4], {105, cy}, "B2");

    const QImage image = renderScene(scene);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixelColor(x, y).alpha(), 0) << x << "," << y;
}

TEST(CLineItemTest, PaintsFilledHeadAndTaperedShaft)
{
    QGraphicsScene scene;
    auto* arrow = new CLineItem(QPointF(20, 100), QPointF(180, 100));
    arrow->setColor(QColor(0, 0, 255));
    arrow->setHeadSize(30);
    scene.addItem(arrow);
    const QImage image = renderScene(scene);
    EXPECT_EQ(image.pixelColor(170, 100), QColor(0, 0, 255));      // inside the head
    EXPECT_EQ(image.pixelColor(160, 110), QColor(0, 0, 255));      // head's wide base
    EXPECT_EQ(image.pixelColor(100, 100), QColor(0, 0, 255));      // shaft
    EXPECT_EQ(image.pixelColor(40, 106).alpha(), 0);               // shaft is thin near the tail
    EXPECT_EQ(image.pixelColor(190, 100).alpha(), 0);              // nothing past the tip
}

// The text's near-invisible backing keeps its whole box hit-testable.
TEST(TextItemTest, PaintsFaintBackingUnderText)
{
    QGraphicsScene scene;
    auto* text = new textItemchange(nullptr);
    text->setPlainText("x");
    text->setPos(10, 10);
    scene.addItem(text);
    const QImage image = renderScene(scene);
    const QRectF box = text->mapRectToScene(text->boundingRect());
    const QColor corner = image.pixelColor(int(box.right()) - 1, int(box.bottom()) - 1);
    EXPECT_EQ(corner.alpha(), 1);
    EXPECT_EQ(image.pixelColor(int(box.right()) + 3, int(box.bottom()) + 3).alpha(), 0);
}

}  // namespace

#include "DrawManagerEx.h"

#include <QFont>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsView>
#include <QLabel>
#include <QPen>
#include <QPixmap>
#include <QTextCursor>
#include <algorithm>
#include <cstdlib>

#include "CLineItem.h"
#include "DrawState.h"
#include "EraseItem.h"
#include "GraphicsScene.h"
#include "textItemchange.h"

namespace {

constexpr int kEraserWidth = 40;

QRectF boxOf(const ShapeRecord& record)
{
    return QRectF(std::min(record.x1, record.x2), std::min(record.y1, record.y2),
                  std::abs(record.x1 - record.x2), std::abs(record.y1 - record.y2));
}

QPen penOf(const ShapeRecord& record)
{
    // QPen(brush, width) gives the square cap and bevel join a colour pen has.
    return QPen(QBrush(record.color), record.width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

int arrowHeadFor(int width)
{
    switch (width) {
    case 3: return 20;
    case 6: return 30;
    default: return 10;
    }
}

}  // namespace

DrawManagerEx::DrawManagerEx(QGraphicsView* view)
    : QObject(nullptr), m_drawState(std::make_unique<DrawState>())
{
    m_drawState->view = view;
    installFreshScene();
}

DrawManagerEx::~DrawManagerEx()
{
    // The scene has no parent; the view must not keep showing it once it is gone.
    QGraphicsScene* scene = m_drawState->scene;
    if (m_drawState->view && m_drawState->view->scene() == scene)
        m_drawState->view->setScene(nullptr);
    delete scene;
}

void DrawManagerEx::installFreshScene()
{
    auto* scene = new GraphicsScene(nullptr);
    if (QGraphicsView* view = m_drawState->view) {
        view->setScene(scene);
        scene->setSceneRect(QRectF(view->rect()));
    }
    m_drawState->scene = scene;
}

ShapeRecord* DrawManagerEx::currentRecord(bool fresh)
{
    if (fresh || !m_currentRecord) {
        m_currentRecord = std::make_unique<ShapeRecord>();
        m_currentRecord->figure = m_drawState->figure;
        m_currentRecord->width = m_drawState->width;
        m_currentRecord->color = m_drawState->color;
    }
    return m_currentRecord.get();
}

void DrawManagerEx::slot_mousestate(QString state, int x, int y)
{
    m_drawState->mouseState = state;
    if (state == QLatin1String("press")) {
        if (m_currentRecord && m_currentRecord->item) {
            auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(m_currentRecord->item);
            // This press only ends the text's editing: no drag starts, or the
            // moves would continue the text's record as a stroke from its point.
            if (text && text->hasFocus())
                return;
        }
        m_pressed = true;
        ShapeRecord* record = currentRecord(true);
        record->x1 = record->x2 = x;
        record->y1 = record->y2 = y;
        dispatchShape(record);
    } else if (state == QLatin1String("move")) {
        if (!m_pressed || m_drawState->figure == QLatin1String("text"))
            return;
        const ShapeRecord previous = *currentRecord(false);
        ShapeRecord* record = nullptr;
        if (m_drawState->figure == QLatin1String("erase") || m_drawState->figure == QLatin1String("curve")) {
            record = currentRecord(true);
            record->x1 = previous.x2;
            record->y1 = previous.y2;
        } else {
            record = currentRecord(false);
        }
        record->x2 = x;
        record->y2 = y;
        dispatchShape(record);
    } else if (state == QLatin1String("release")) {
        m_pressed = false;
    }
}

void DrawManagerEx::dispatchShape(ShapeRecord* record)
{
    const QString& mouse = m_drawState->mouseState;
    const bool press = mouse == QLatin1String("press");
    if (!press && mouse != QLatin1String("move"))
        return;
    const QString& figure = record->figure;
    QGraphicsScene* scene = m_drawState->scene;

    // Shapes that follow the mouse replace the item the previous event drew.
    const bool rubberBand = figure == QLatin1String("line") || figure == QLatin1String("rect")
        || figure == QLatin1String("ellipse") || figure == QLatin1String("arrow");
    const bool trail = figure == QLatin1String("curve") || figure == QLatin1String("erase");
    if (!rubberBand && !trail && !(press && figure == QLatin1String("text")))
        return;
    if (rubberBand && !press)
        m_drawState->popShape();

    QGraphicsItem* item = nullptr;
    if (figure == QLatin1String("line") || figure == QLatin1String("curve")) {
        auto* line = new QGraphicsLineItem(record->x1, record->y1, record->x2, record->y2);
        line->setPen(penOf(*record));
        item = line;
    } else if (figure == QLatin1String("rect")) {
        auto* rect = new QGraphicsRectItem(boxOf(*record));
        rect->setPen(penOf(*record));
        item = rect;
    } else if (figure == QLatin1String("ellipse")) {
        auto* ellipse = new QGraphicsEllipseItem(boxOf(*record));
        ellipse->setPen(penOf(*record));
        item = ellipse;
    } else if (figure == QLatin1String("arrow")) {
        auto* arrow = new CLineItem(QPointF(record->x1, record->y1), QPointF(record->x2, record->y2), nullptr);
        arrow->setColor(record->color);
        arrow->setHeadSize(arrowHeadFor(record->width));
        item = arrow;
    } else if (figure == QLatin1String("erase")) {
        auto* erase = new EraseItem(nullptr);
        erase->setLine(record->x1, record->y1, record->x2, record->y2);
        erase->setPen(QPen(QBrush(QColor(0, 0, 0, 1)), kEraserWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        item = erase;
    } else {
        textItemchange* text = createTextItem(*record);
        text->setPos(record->x1, record->y1);
        item = text;
    }
    scene->addItem(item);
    record->item = item;
    record->isStart = (trail && !press) ? 0 : 1;
    m_drawState->pushShape(*record);
    if (figure == QLatin1String("erase"))
        emit sg_widstayontop();
}

textItemchange* DrawManagerEx::createTextItem(const ShapeRecord& record)
{
    auto* text = new textItemchange(nullptr);
    text->setFlag(QGraphicsItem::ItemIsMovable, true);
    text->setFlag(QGraphicsItem::ItemIsSelectable, true);
    text->setFlag(QGraphicsItem::ItemIsFocusable, true);
    text->setTextInteractionFlags(Qt::TextEditorInteraction);
    text->setDefaultTextColor(record.color);
    QFont font;
    font.setPointSize(m_fontSize);
    text->setFont(font);
    return text;
}

void DrawManagerEx::slot_figure(QString name)
{
    // Choosing another figure ends the text being written, so the next
    // press draws that figure at once instead of only ending the text.
    if (name != QLatin1String("text"))
        endTextEditing();
    if (name == QLatin1String("curve"))
        emit sg_cursor(QStringLiteral("curve"));
    else if (name == QLatin1String("erase"))
        emit sg_cursor(QStringLiteral("erase"));
    else
        emit sg_cursor(QStringLiteral("normal"));
    m_drawState->figure = name;
}

void DrawManagerEx::endTextEditing()
{
    QGraphicsScene* scene = m_drawState->scene;
    if (!scene)
        return;
    // While the board is not the active window the scene reports the item
    // that would get the focus back; that one must not get it either.
    if (QGraphicsItem* text = qgraphicsitem_cast<QGraphicsTextItem*>(scene->focusItem())) {
        text->clearFocus();
        scene->setFocusItem(nullptr);
    }
}

void DrawManagerEx::slot_color(QString name)
{
    m_drawState->color = QColor(name);
}

void DrawManagerEx::slot_width(int width)
{
    m_drawState->width = width;
}

bool DrawManagerEx::hasDrawings() const
{
    const QGraphicsScene* scene = m_drawState->scene;
    if (!scene)
        return false;
    const QList<QGraphicsItem*> items = scene->items();
    return std::any_of(items.begin(), items.end(), [](const QGraphicsItem* item) { return item->isVisible(); });
}

void DrawManagerEx::slot_clear()
{
    // One step of the history like any stroke: undo brings the board back.
    endTextEditing();
    m_pressed = false;
    m_drawState->clearBoard();
    currentRecord(true);
}

void DrawManagerEx::slot_undo()
{
    m_drawState->undo();
}

void DrawManagerEx::slot_redo()
{
    m_drawState->redo();
}

void DrawManagerEx::editorLostFocus(textItemchange* item)
{
    if (!item)
        return;
    QTextCursor cursor = item->textCursor();
    cursor.clearSelection();
    item->setTextCursor(cursor);
    if (item->toPlainText().isEmpty()) {
        // Records and the current record must not keep pointing at the item.
        m_drawState->forgetItem(item);

        if (m_currentRecord && m_currentRecord->item == item)
            m_currentRecord->item = nullptr;
        if (item->scene())
            item->scene()->removeItem(item);
        item->deleteLater();
    }
}

void DrawManagerEx::slot_changeFontSize(int size)
{
    m_fontSize = size;
}

#include "UserListDelegate.h"

#include <QFontMetrics>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>

#include "FileTaskRole.h"

namespace {
const int kRowHeight = 24;
// Room kept between two columns' texts.
const int kColumnGap = 6;
}

QString FileTaskStateText(const QModelIndex& index)
{
    const int progress = index.data(FileTaskProgressRole).toInt();
    if (progress == FileTaskCancelled)
        return UserListDelegate::tr("已取消");
    if (progress == FileTaskQueueFull)
        return UserListDelegate::tr("失败：%1").arg(UserListDelegate::tr("排队已满，未发送"));
    if (progress == FileTaskUnverified)
        return UserListDelegate::tr("失败：%1").arg(UserListDelegate::tr("文件校验失败，未保存"));
    if (progress == FileTaskNotReceived)
        return UserListDelegate::tr("失败：%1").arg(UserListDelegate::tr("对方未接收"));
    if (progress < 0)
        return UserListDelegate::tr("失败：%1").arg(UserListDelegate::tr("无法读取文件"));
    if (progress >= 100)
        return UserListDelegate::tr("已发送");
    if (progress == 0 && !index.data(FileTaskStartedRole).toBool())
        return UserListDelegate::tr("等待接收");
    return QStringLiteral("%1%").arg(progress);
}

UserListDelegate::UserListDelegate(QListView* view, QStandardItemModel* model, QObject* parent)
    : QStyledItemDelegate(parent), view_(view), model_(model)
{
}

QRect UserListDelegate::NameColumn(const QRect& row)
{
    return QRect(row.left(), row.top(), row.width() * 5 / 20, row.height());
}

QRect UserListDelegate::FileColumn(const QRect& row)
{
    const QRect name = NameColumn(row);
    return QRect(name.right() + 1, row.top(), row.width() * 12 / 20 - name.width(), row.height());
}

QRect UserListDelegate::StateColumn(const QRect& row)
{
    const QRect file = FileColumn(row);
    return QRect(file.right() + 1, row.top(), row.right() - file.right(), row.height());
}

void UserListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QStandardItem* item = model_->itemFromIndex(index);
    if (!item)
        return;

    painter->save();
    painter->setPen(QColor(0x33, 0x33, 0x33));
    painter->setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));
    const QFontMetrics metrics = painter->fontMetrics();

    // Member and file: whole and centred when they fit, else cut where it says least.
    const auto drawText = [&](const QRect& column, const QString& text, Qt::TextElideMode mode) {
        const QRect room = column.adjusted(kColumnGap / 2, 0, -kColumnGap / 2, 0);
        if (metrics.horizontalAdvance(text) > room.width())
            painter->drawText(room, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, mode, room.width()));
        else
            painter->drawText(room, Qt::AlignCenter, text);
    };
    drawText(NameColumn(option.rect), item->data(FileTaskUserNameRole).toString(), Qt::ElideRight);
    drawText(FileColumn(option.rect), item->data(FileTaskFileNameRole).toString(), Qt::ElideMiddle);

    const int progress = item->data(FileTaskProgressRole).toInt();
    QColor color(0x33, 0x33, 0x33);
    if (progress == FileTaskCancelled)
        color = QColor(0x99, 0x99, 0x99);
    else if (progress == FileTaskNotReceived || progress == FileTaskQueueFull)
        color = QColor(0xE6, 0x7E, 0x22);
    else if (progress < 0)
        color = Qt::red;
    else if (progress >= 100)
        color = QColor(0x22, 0xB5, 0x91);
    else if (progress == 0 && !item->data(FileTaskStartedRole).toBool())
        color = QColor(0x99, 0x99, 0x99);
    painter->setPen(color);
    drawText(StateColumn(option.rect), FileTaskStateText(index), Qt::ElideRight);
    painter->restore();
}

QSize UserListDelegate::sizeHint(const QStyleOptionViewItem& /*option*/, const QModelIndex& /*index*/) const
{
    return QSize(view_->width(), kRowHeight);
}

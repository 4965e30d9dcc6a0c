#include "UserListDelegate.h"

#include <QFontMetrics>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>

#include "FileTaskRole.h"

namespace {
const int kRowHeight = 24;
const int kProgressIndent = 20;
}

UserListDelegate::UserListDelegate(QListView* view, QStandardItemModel* model, QObject* parent)
    : QStyledItemDelegate(parent), view_(view), model_(model)
{
}

void UserListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QStandardItem* item = model_->itemFromIndex(index);
    if (!item)
        return;

    painter->save();
    painter->setPen(Qt::black);
    painter->setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));

    QRect nameRect = option.rect;
    nameRect.setRight(nameRect.right() - option.rect.width() / 2);
    const QString name = item->data(FileTaskUserNameRole).toString();
    const QFontMetrics metrics = painter->fontMetrics();
    if (metrics.horizontalAdvance(name) > nameRect.width()) {
        painter->drawText(nameRect, Qt::AlignLeft, metrics.elidedText(name, Qt::ElideRight, nameRect.width()));
    } else {
        painter->drawText(nameRect, Qt::AlignCenter, name);
    }

    QRect progressRect = option.rect;
    progressRect.setLeft(progressRect.left() + option.rect.width() / 2 + kProgressIndent);
    const int progress = item->data(FileTaskProgressRole).toInt();
    QString progressText;
    if (progress >= 0) {
        progressText = QStringLiteral("%1%").arg(progress);
    } else {
        painter->setPen(Qt::red);
        progressText = tr("传输失败");
    }
    painter->drawText(progressRect, Qt::AlignCenter, progressText);
    painter->restore();
}

QSize UserListDelegate::sizeHint(const QStyleOptionViewItem& /*option*/, const QModelIndex& /*index*/) const
{
    return QSize(view_->width(), kRowHeight);
}

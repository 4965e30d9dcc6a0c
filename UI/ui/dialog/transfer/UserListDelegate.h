#pragma once

#include <QStyledItemDelegate>

class QListView;
class QStandardItemModel;

// Draws one transfer task of the send dialog as two texts: the member's name
// in the left half and the progress ("45%", or a red "传输失败") in the right.
class UserListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    UserListDelegate(QListView* view, QStandardItemModel* model, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The view's width by 24 pixels, at every screen scale.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QListView* view_;
    QStandardItemModel* model_;
};

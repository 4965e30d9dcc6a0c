#pragma once

#include <QStyledItemDelegate>

class QListView;
class QStandardItemModel;

// Draws one transfer task of the send dialog in three columns (5:7:8, as the
// dialog's header): the member's name, the file's name (its middle elided) and
// its state (FileTaskStateText), "已发送" in the theme colour, a failure the
// member's side caused ("对方未接收", "排队已满") in orange, an unreadable file in
// red, the rest grey or black.
class UserListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    UserListDelegate(QListView* view, QStandardItemModel* model, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The view's width by 24 pixels, at every screen scale.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The three columns of a row.
    static QRect NameColumn(const QRect& row);
    static QRect FileColumn(const QRect& row);
    static QRect StateColumn(const QRect& row);

private:
    QListView* view_;
    QStandardItemModel* model_;
};

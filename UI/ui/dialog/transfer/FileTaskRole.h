#pragma once

#include <QString>
#include <Qt>

class QModelIndex;

// Item-data roles of the send dialog's model: one item per transfer task, a file going
// to one member. Qt::DisplayRole holds the row as it reads: member, file and state
// separated by tabs.
enum FileTaskRole : int {
    FileTaskIdRole = Qt::UserRole + 1,        // QString, made by the caller
    FileTaskUserNameRole = Qt::UserRole + 2,  // QString, the receiving member
    // int: 0..100 as far as it went, 100 sent; FileTaskFailed: the file cannot be
    // sent; FileTaskNotReceived: the member never took it whole (left, turned it
    // down, fetched nothing for too long).
    FileTaskProgressRole = Qt::UserRole + 3,
    FileTaskFileNameRole = Qt::UserRole + 4,  // QString, the file's name
    FileTaskStartedRole = Qt::UserRole + 5,   // bool: the member has started to fetch it
};

constexpr int FileTaskFailed = -1;
constexpr int FileTaskNotReceived = -2;

// What a task's row says of its state: "等待接收", "45%", "已发送", "对方未接收" or
// "传输失败".
QString FileTaskStateText(const QModelIndex& index);

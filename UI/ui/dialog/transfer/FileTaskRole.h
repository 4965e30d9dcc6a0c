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
    // int: 0..100 as far as it went, 100 sent; below 0 it ended unsent (the values
    // below).
    FileTaskProgressRole = Qt::UserRole + 3,
    FileTaskFileNameRole = Qt::UserRole + 4,  // QString, the file's name
    FileTaskStartedRole = Qt::UserRole + 5,   // bool: the member has started to fetch it
};

// The file cannot be read.
constexpr int FileTaskFailed = -1;
// The member never took it whole: it left, turned it down, or fetched nothing for too long.
constexpr int FileTaskNotReceived = -2;
// The member's program turned it down unfetched: it held as many offers as it can queue.
constexpr int FileTaskQueueFull = -3;
// The host stopped the send before it went out.
constexpr int FileTaskCancelled = -4;
// The member fetched bytes that were not the offered file's and kept nothing; this end
// may follow "sent" (other bytes went out, or came from another machine).
constexpr int FileTaskUnverified = -5;

// What a task's row says of its state: "等待接收", "45%", "已发送", "已取消" or
// "失败：" and why ("无法读取文件", "对方未接收", "排队已满，未发送", "文件校验失败，未保存").
QString FileTaskStateText(const QModelIndex& index);

#pragma once

#include <Qt>

// Item-data roles of the send dialog's model: one item per transfer task.
enum FileTaskRole : int {
    FileTaskIdRole = Qt::UserRole + 1,        // QString, made by the caller
    FileTaskUserNameRole = Qt::UserRole + 2,  // QString, the receiving member
    FileTaskProgressRole = Qt::UserRole + 3,  // int: 0..100, 100 done, negative failed
};

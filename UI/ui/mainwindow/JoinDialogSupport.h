#pragma once

#include <QString>

class QObject;
class QEvent;
class QWidget;

// What both join dialogs share.
namespace JoinDialogSupport {

// The nickname the dialogs offer: the one stored under "meeting.user.name",
// or, when there is none yet, "共享用户" and four hexadecimal digits, stored
// at once so every later dialog offers the same.
QString StoredOrNewNickname();
// Installs filter on every descendant of dialog.
void FilterDescendants(QWidget* dialog, QObject* filter);
// A Return or Enter key press.
bool IsAcceptKey(QEvent* event);

}  // namespace JoinDialogSupport

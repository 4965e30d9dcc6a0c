#pragma once

#include <QString>

class ProgramSettings;
class QObject;
class QEvent;
class QWidget;

// What both join dialogs share.
namespace JoinDialogSupport {

// The nickname the dialogs offer: the stored one, or, when there is none yet,
// "共享用户" and four hexadecimal digits, stored at once so every later dialog
// offers the same.
QString StoredOrNewNickname(const ProgramSettings& settings);
// Installs filter on every descendant of dialog.
void FilterDescendants(QWidget* dialog, QObject* filter);
// A Return or Enter key press.
bool IsAcceptKey(QEvent* event);

}  // namespace JoinDialogSupport

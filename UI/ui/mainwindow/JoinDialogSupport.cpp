/*
 * Three free helpers used by both join dialogs: the default nickname, filter installation on all
 * children, and the Return/Enter test their event filters use.
 */
#include "JoinDialogSupport.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QUuid>
#include <QWidget>

#include "SettingsUtil.h"

QString JoinDialogSupport::StoredOrNewNickname(const ProgramSettings& settings)
{
    // Text of the form "{xxxxxxxx-...}": the four digits after the brace.
    const QString digits = QUuid::createUuid().toString().mid(1, 4);
    const QString fallback = QCoreApplication::translate("InputNameDialog", "共享用户%1").arg(digits);
    // The fallback goes to settings.UserName, which decides whether it is used.
    return settings.UserName(fallback);
}

void JoinDialogSupport::FilterDescendants(QWidget* dialog, QObject* filter)
{
    // findChildren searches recursively, so nested widgets are included, but only those that exist
    // when this runs.
    for (QWidget* child : dialog->findChildren<QWidget*>())
        child->installEventFilter(filter);
}

bool JoinDialogSupport::IsAcceptKey(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

#include "DialogChrome.h"

#include <QVariant>
#include <QWidget>

#include "corelink.h"

// Q_INIT_RESOURCE declares the registering function where it stands, so it
// must be used at global scope, not in a namespace.
static void RegisterDialogResources()
{
    Q_INIT_RESOURCE(dialogs);
}

void DialogChrome::UseResources()
{
    static const bool registered = (RegisterDialogResources(), true);
    (void)registered;
}

void DialogChrome::SetHeader(QWidget* window, const QList<QObject*>& clickable, int headerHeight)
{
    QVariantList buttons;
    for (QObject* object : clickable)
        buttons << QVariant::fromValue(object);
    window->setProperty("header_btns", buttons);
    SetHeader(window, headerHeight);
}

void DialogChrome::SetHeader(QWidget* window, int headerHeight)
{
    window->setProperty("header_visible", false);
    window->setProperty("header_height", headerHeight);
}

void DialogChrome::MakeFrameless(QWidget* window)
{
    // Without the bridge (a tool or test that never started it) there is no
    // module either; the window keeps working without chrome.
    if (!CD)
        return;
    CD->Call("Tessera", kMakeFramelessCommand, bg::Value(static_cast<void*>(window)), bg::Callback());
}

#include "MainWindowResources.h"

#include <QtGlobal>

#include "DialogChrome.h"

// Q_INIT_RESOURCE declares the registering function where it stands, so it
// must be used at global scope, not in a namespace.
static void RegisterMainWindowResources()
{
    Q_INIT_RESOURCE(mainwindow);
}

void MainWindowResources::Use()
{
    static const bool registered = (RegisterMainWindowResources(), true);
    (void)registered;
    // The title bar's close button and the dialogs share their pictures.
    DialogChrome::UseResources();
}

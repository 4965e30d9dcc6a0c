#include "SettingsResources.h"

#include <QtGlobal>

#include "DialogChrome.h"

// Q_INIT_RESOURCE declares the registering function where it stands, so it
// must be used at global scope.
static void RegisterSettingsResources()
{
    Q_INIT_RESOURCE(settings);
}

void SettingsResources::Use()
{
    static const bool registered = (RegisterSettingsResources(), true);
    (void)registered;
    // The restart notice is a message box, styled from the dialog resources.
    DialogChrome::UseResources();
}

#include "TransferResources.h"

#include <QtGlobal>

#include "DialogChrome.h"

// Q_INIT_RESOURCE declares the registering function where it stands, so it
// must be used at global scope.
static void RegisterTransferResources()
{
    Q_INIT_RESOURCE(transfer);
}

void TransferResources::Use()
{
    DialogChrome::UseResources();
    static const bool registered = (RegisterTransferResources(), true);
    (void)registered;
}

#include "TesseraResources.h"

#include <QtGlobal>
#include <mutex>

void RegisterTesseraResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        Q_INIT_RESOURCE(tessera_chrome);
        Q_INIT_RESOURCE(tessera_account);
    });
}

/*
 * Logs whether setting the local description succeeded; a null or empty error counts as success.
 */
#include "SetLocalSdpObserver.h"

#include <QDebug>

void SetLocalSdpObserver::OnSetSdpComplete(const char* error) {
    qDebug() << "set local desc:" << ((!error || !*error) ? "success" : "fail");
}

/*
 * Logs whether setting the remote description succeeded; a null or empty error counts as success.
 */
#include "SetRemoteSdpObserver.h"

#include <QDebug>

void SetRemoteSdpObserver::OnSetSdpComplete(const char* error) {
    qDebug() << "set remote desc:" << ((!error || !*error) ? "success" : "fail");
}

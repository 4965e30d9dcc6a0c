#pragma once

#include "LocalConnectionState.h"
#include "SharedInstanceBlock.h"
#include "SingleInstanceOs.h"

#include <QMap>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QSharedMemory;
class SingleApplication;

class SingleApplicationPrivate : public QObject {
    Q_OBJECT
public:
    SingleApplicationPrivate(SingleApplication* q, int options);
    ~SingleApplicationPrivate() override;

    void ComputeBlockName();
    void ResetBlock();
    quint16 BlockCrc() const;
    void TakePrimaryRole();
    void TakeSecondaryRole();
    bool DialPrimary(int timeout, quint8 kind);
    static void PauseRandomly();
    // A primary recorded in the block that no longer runs (it crashed):
    // mark the block as having none, so this start can take over.
    void ReleaseDeadPrimary();

    SharedInstanceBlock* Block() const;
    // The lock over the block and its contents (see SingleApplication's constructor);
    // without one (it could not be had) there is nothing to take.
    bool LockBlock() { return !lock || lock->Lock(); }
    void UnlockBlock()
    {
        if (lock)
            lock->Unlock();
    }

    SingleApplication* q;
    SingleInstanceOs::InstanceLock* lock = nullptr;
    QSharedMemory* memory = nullptr;
    QLocalSocket* socket = nullptr;
    QLocalServer* server = nullptr;
    // Set by TakePrimaryRole, also when no server could be made.
    bool primary = false;
    quint32 instanceNumber = 0;
    QString blockName;
    // The primary's local server: a socket in the user's private folder (empty without one).
    QString serverName;
    int options = 0;
    QMap<QLocalSocket*, LocalConnectionState> connectionMap;

public Q_SLOTS:
    void slotConnectionEstablished();
    void slotDataAvailable(QLocalSocket* socket, quint32 instanceId);
    void slotClientConnectionClosed(QLocalSocket* socket, quint32 instanceId);

private:
    void OnHelloHeader(QLocalSocket* socket, LocalConnectionState& state);
    void OnHelloBody(QLocalSocket* socket, LocalConnectionState& state);
};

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
    // Ends the process with code 1 after logging the block's error.
    [[noreturn]] void FailStart();
    // A primary recorded in the block that no longer runs (it crashed):
    // mark the block as having none, so this start can take over.
    void ReleaseDeadPrimary();

    SharedInstanceBlock* Block() const;
    // The lock over the block and its contents (see SingleApplication's constructor).
    bool LockBlock() { return lock->Lock(); }
    void UnlockBlock() { lock->Unlock(); }

    SingleApplication* q;
    SingleInstanceOs::InstanceLock* lock = nullptr;
    QSharedMemory* memory = nullptr;
    QLocalSocket* socket = nullptr;
    QLocalServer* server = nullptr;
    quint32 instanceNumber = 0;
    QString blockName;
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

/*
 * Does the work behind SingleApplication. It names the shared block and the local server from a
 * hash of the program's identity, keeps the block's fields and checksum current under the instance
 * lock, and gives this process the primary role or a secondary one. The primary listens on a local
 * server, where each client moves from HelloHeader through HelloBody to Connected. Only bytes
 * after a hello that names this blockName with the right checksum reach receivedMessage.
 */
#include "SingleApplicationPrivate.h"

#include "InstanceInitMessage.h"
#include "SingleApplication.h"
#include "SingleInstanceOs.h"
#include "UserScopedIpc.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QSharedMemory>
#include <QThread>
#include <QtDebug>

#include <cstdlib>
#include <cstring>

SingleApplicationPrivate::SingleApplicationPrivate(SingleApplication* qq, int opts) : q(qq), options(opts) {}

SingleApplicationPrivate::~SingleApplicationPrivate()
{
    if (socket) {
        socket->close();
        delete socket;
        socket = nullptr;
    }
    // The primary clears its claim and rewrites the checksum, so the next start finds no primary
    // instead of waiting on its server.
    if (memory) {
        LockBlock();
        if (primary) {
            SharedInstanceBlock* block = Block();
            block->primary = false;
            block->primaryPid = -1;
            block->primaryUser[0] = '\0';
            block->checksum = BlockCrc();
        }
        // Detached under the lock: no other start is inside the toolkit's calls meanwhile.
        delete memory;
        memory = nullptr;
        UnlockBlock();
    }
    if (server) {
        server->close();
        delete server;
        server = nullptr;
    }
    // The lock goes last, because UnlockBlock above still needs it.
    delete lock;
    lock = nullptr;
}

SharedInstanceBlock* SingleApplicationPrivate::Block() const
{
    return static_cast<SharedInstanceBlock*>(memory->data());
}

void SingleApplicationPrivate::ComputeBlockName()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // 17 is the length of the literal, which is hashed without its terminator.
    hash.addData("SingleApplication", 17);
    hash.addData(QCoreApplication::applicationName().toUtf8());
    hash.addData(QCoreApplication::organizationName().toUtf8());
    hash.addData(QCoreApplication::organizationDomain().toUtf8());
    if (!(options & SingleApplication::ExcludeAppVersion))
        hash.addData(QCoreApplication::applicationVersion().toUtf8());
    if (!(options & SingleApplication::ExcludeAppPath))
        hash.addData(QCoreApplication::applicationFilePath().toLower().toUtf8());
    if (options & SingleApplication::UserScope) {
        hash.addData(UserLoginName().toUtf8());
        hash.addData(UserScopedIpc::UserId().toUtf8());
    }
    // SHA-256 gives 32 bytes, which is 44 Base64 characters. '/' is replaced because the name
    // becomes a file name in the private folder.
    blockName = QString::fromLatin1(hash.result().toBase64().replace('/', '_'));
}

void SingleApplicationPrivate::ResetBlock()
{
    SharedInstanceBlock* block = Block();
    // Zeroing the whole record also clears the padding bytes after primary, which lie inside the
    // checksummed range.
    std::memset(block, 0, sizeof(SharedInstanceBlock));
    block->primary = false;
    block->secondary = 0;
    block->primaryPid = -1;
    block->primaryUser[0] = '\0';
    block->checksum = BlockCrc();
}

quint16 SingleApplicationPrivate::BlockCrc() const
{
    return qChecksum(static_cast<const char*>(memory->constData()), offsetof(SharedInstanceBlock, checksum));
}

void SingleApplicationPrivate::PauseRandomly()
{
    // The process id keeps programs started in the same millisecond apart.
    QRandomGenerator generator(static_cast<quint32>(QDateTime::currentMSecsSinceEpoch() % 4294967295LL) ^
                               static_cast<quint32>(QCoreApplication::applicationPid()));
    const int r = static_cast<int>(generator.bounded(32768));
    // r runs from 0 to 32767, so the pause is 8 to 18 ms. For example, r = 16384 gives 8 + 5 = 13
    // ms.
    QThread::msleep(8 + static_cast<unsigned long>(r / 32767.0 * 10));
}

void SingleApplicationPrivate::TakePrimaryRole()
{
    if (memory) {
        SharedInstanceBlock* block = Block();
        block->primary = true;
        block->primaryPid = QCoreApplication::applicationPid();
        qstrncpy(block->primaryUser, UserLoginName().toUtf8().constData(), sizeof block->primaryUser);
        block->checksum = BlockCrc();
    }
    primary = true;
    instanceNumber = 0;

    // Without a block no later start can know of this one, so there is nobody to serve.
    if (serverName.isEmpty() || !memory)
        return;
    // A socket file left by a primary that was killed would make listen fail.
    QLocalServer::removeServer(serverName);
    server = new QLocalServer();
    server->setSocketOptions((options & SingleApplication::UserScope) ? QLocalServer::UserAccessOption
                                                                      : QLocalServer::WorldAccessOption);
    // A failed listen is only logged, and this process stays primary in the block.
    if (!server->listen(serverName))
        qWarning() << "SingleApplication: Unable to listen for later instances:" << server->errorString();
    connect(server, &QLocalServer::newConnection, this, &SingleApplicationPrivate::slotConnectionEstablished);
}

void SingleApplicationPrivate::TakeSecondaryRole()
{
    SharedInstanceBlock* block = Block();
    // The caller holds the lock, so two starts cannot get the same number. The first secondary
    // gets 1, and the primary keeps 0.
    block->secondary += 1;
    block->checksum = BlockCrc();
    instanceNumber = block->secondary;
}

void SingleApplicationPrivate::ReleaseDeadPrimary()
{
    SharedInstanceBlock* block = Block();
    // A recorded primary whose pid no longer runs this program is cleared. A live primary, or
    // none, leaves the block as it is.
    if (!block->primary || SingleInstanceOs::IsRunningInstanceOfThisProgram(block->primaryPid))
        return;
    qWarning().nospace() << "SingleApplication: The primary instance (process " << block->primaryPid
                         << ") is no longer running. Taking over its role.";
    block->primary = false;
    block->primaryPid = -1;
    block->primaryUser[0] = '\0';
    block->checksum = BlockCrc();
}

bool SingleApplicationPrivate::DialPrimary(int timeout, quint8 kind)
{
    QElapsedTimer clock;
    clock.start();
    auto remaining = [&]() { return static_cast<int>(qMax<qint64>(0, timeout - clock.elapsed())); };

    if (serverName.isEmpty())
        return false;
    if (!socket)
        socket = new QLocalSocket();
    // An open socket has already sent its hello, so NotifyPrimary's later calls write at once.
    if (socket->state() == QLocalSocket::ConnectedState)
        return true;

    for (;;) {
        // Each try starts with a pause, so instances started together do not retry in step. The
        // timeout is checked only after a try, so even a timeout of 0 allows one attempt.
        PauseRandomly();
        if (socket->state() != QLocalSocket::ConnectingState)
            socket->connectToServer(serverName, QIODevice::ReadWrite);
        if (socket->state() == QLocalSocket::ConnectingState)
            socket->waitForConnected(remaining());
        if (socket->state() == QLocalSocket::ConnectedState)
            break;
        if (clock.elapsed() >= timeout)
            return false;
    }

    const QByteArray hello = InstanceInitMessage::Build(blockName, kind, instanceNumber);
    // Header and body go as separate writes. The primary buffers until each part is complete, so
    // how the bytes arrive does not matter.
    socket->write(hello.constData(), InstanceInitMessage::kHeaderLength);
    socket->write(hello.constData() + InstanceInitMessage::kHeaderLength, hello.size() - InstanceInitMessage::kHeaderLength);
    const bool written = socket->waitForBytesWritten(remaining());
    socket->flush();
    return written;
}

void SingleApplicationPrivate::slotConnectionEstablished()
{
    QLocalSocket* nextConn = server->nextPendingConnection();
    if (!nextConn)
        return;
    connectionMap.insert(nextConn, LocalConnectionState());

    // The socket is the context object, so these lambdas are disconnected when it is destroyed.
    connect(nextConn, &QLocalSocket::aboutToClose, nextConn, [nextConn, this]() {
        // aboutToClose comes before the buffer is discarded, so a Connected client's last bytes
        // are still delivered.
        auto it = connectionMap.find(nextConn);
        if (it != connectionMap.end())
            slotClientConnectionClosed(nextConn, it->instanceId);
    });
    connect(nextConn, &QLocalSocket::disconnected, nextConn, [nextConn, this]() {
        connectionMap.remove(nextConn);
        // deleteLater is used because the socket is still inside its own signal.
        nextConn->deleteLater();
    });
    connect(nextConn, &QLocalSocket::readyRead, nextConn, [nextConn, this]() {
        auto it = connectionMap.find(nextConn);
        if (it == connectionMap.end())
            return;
        switch (it->stage) {
        case LocalConnectionState::HelloHeader:
            OnHelloHeader(nextConn, *it);
            break;
        case LocalConnectionState::HelloBody:
            OnHelloBody(nextConn, *it);
            break;
        case LocalConnectionState::Connected:
            slotDataAvailable(nextConn, it->instanceId);
            break;
        }
    });
}

void SingleApplicationPrivate::OnHelloHeader(QLocalSocket* sock, LocalConnectionState& state)
{
    if (sock->bytesAvailable() < InstanceInitMessage::kHeaderLength)
        return;
    QDataStream in(sock);
    in.setVersion(QDataStream::Qt_5_6);
    quint64 length = 0;
    in >> length;
    // A length outside 2..4096 closes the peer before any body is read.
    if (length < 2 || length > InstanceInitMessage::kMaxBodyLength) {
        sock->close();
        return;
    }
    state.msgLen = length;
    state.stage = LocalConnectionState::HelloBody;
    // Body bytes that came with the header raise no new readyRead, so they are handled now. A
    // 63-byte hello that arrives in one piece leaves 55 bytes here.
    if (static_cast<quint64>(sock->bytesAvailable()) >= state.msgLen)
        OnHelloBody(sock, state);
}

void SingleApplicationPrivate::OnHelloBody(QLocalSocket* sock, LocalConnectionState& state)
{
    if (static_cast<quint64>(sock->bytesAvailable()) < state.msgLen)
        return;
    // Reads exactly the body; any bytes after it belong to the first message.
    const QByteArray body = sock->read(static_cast<qint64>(state.msgLen));
    InstanceInitMessage hello;
    if (!InstanceInitMessage::Parse(body, blockName, hello)) {
        sock->close();
        return;
    }
    state.instanceId = hello.instanceNumber;
    state.stage = LocalConnectionState::Connected;
    // Kind 1 always counts as a start, and kind 2 counts only with SecondaryNotification. Kind 3,
    // from NotifyPrimary, never counts.
    if (hello.kind == InstanceInitMessage::NewInstance ||
        (hello.kind == InstanceInitMessage::SecondaryInstance && (options & SingleApplication::SecondaryNotification)))
        Q_EMIT q->instanceStarted();
    if (sock->bytesAvailable() > 0)
        Q_EMIT q->receivedMessage(state.instanceId, sock->readAll());
}

void SingleApplicationPrivate::slotDataAvailable(QLocalSocket* sock, quint32 instanceId)
{
    // Each emission carries whatever bytes are buffered. The stream has no framing, so one write
    // can arrive as several emissions, or two writes as one.
    Q_EMIT q->receivedMessage(instanceId, sock->readAll());
}

void SingleApplicationPrivate::slotClientConnectionClosed(QLocalSocket* sock, quint32 instanceId)
{
    // Bytes of a client that never completed its hello are not messages.
    auto it = connectionMap.find(sock);
    if (it == connectionMap.end() || it->stage != LocalConnectionState::Connected)
        return;
    if (sock->bytesAvailable() > 0)
        slotDataAvailable(sock, instanceId);
}

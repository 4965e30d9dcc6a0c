#include "SingleApplication.h"

#include "SingleApplicationPrivate.h"
#include "UserScopedIpc.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedMemory>
#include <QtDebug>

#include <cstdlib>
#include <memory>

SingleApplication::SingleApplication(int& argc, char** argv, bool allowSecondary, int options, int timeout)
    : QApplication(argc, argv), d(new SingleApplicationPrivate(this, options))
{
    qRegisterMetaType<QLocalSocket*>("QLocalSocket*");
    d->ComputeBlockName();
    SingleApplicationPrivate::PauseRandomly();

    // Everything that lets instances find each other lives in the user's private folder,
    // so another account can neither take it first nor answer in our place. Whatever
    // cannot be had there is logged and the program starts anyway: as its own primary
    // when there is no block to share.
    const QString folder = UserScopedIpc::PrivateFolder();
    if (folder.isEmpty()) {
        qWarning() << "SingleApplication: No private runtime folder for this user; starting without looking for "
                      "other instances.";
    } else {
        d->serverName = folder + QLatin1Char('/') + d->blockName;
        // The block and its contents are guarded by a lock of our own, taken before the
        // block is made or attached: a block named by its key file has none of the
        // toolkit's, and programs started at once must not be inside the toolkit's calls
        // together (two could get the same instance number, or both create).
        d->lock = new SingleInstanceOs::InstanceLock(d->serverName + QStringLiteral(".lock"));
        if (!d->LockBlock()) {
            qWarning() << "SingleApplication: Unable to take the instance lock:" << d->lock->ErrorString()
                       << "- going on without it.";
            delete d->lock;
            d->lock = nullptr;
        }
        auto memory = std::make_unique<QSharedMemory>();
        memory->setNativeKey(d->serverName + QStringLiteral(".block"));
        const UserScopedIpc::Opened opened = UserScopedIpc::CreateOrAttachOwn(memory, sizeof(SharedInstanceBlock));
        d->memory = memory.release();
        switch (opened) {
        case UserScopedIpc::Opened::Created:
            d->ResetBlock();
            break;
        case UserScopedIpc::Opened::Attached:
            break;
        case UserScopedIpc::Opened::Failed:
            qWarning() << "SingleApplication: Unable to create or attach to the shared memory block:"
                       << d->memory->errorString() << "- starting as a primary instance of its own.";
            delete d->memory;
            d->memory = nullptr;
            break;
        }
    }
    if (!d->memory) {
        d->TakePrimaryRole();
        d->UnlockBlock();
        return;
    }

    QElapsedTimer clock;
    clock.start();
    while (d->Block()->checksum != d->BlockCrc()) {
        if (clock.elapsed() > 5000) {
            qWarning() << "SingleApplication: Shared memory block has been in an inconsistent state from more than 5s. "
                          "Assuming primary instance failure.";
            d->ResetBlock();
        }
        d->UnlockBlock();
        SingleApplicationPrivate::PauseRandomly();
        if (!d->LockBlock())
            qWarning() << "SingleApplication: Unable to lock memory after random wait:" << d->lock->ErrorString();
    }

    // A primary that was killed leaves primary=true behind; without this
    // every later start would wait on a server nobody answers.
    d->ReleaseDeadPrimary();

    if (!d->Block()->primary) {
        d->TakePrimaryRole();
        d->UnlockBlock();
        return;
    }

    if (!allowSecondary) {
        d->UnlockBlock();
        d->DialPrimary(timeout, 1);
        qInfo() << "SingleApplication: Another instance is running; this one ends.";
        delete d;
        d = nullptr;
        ::exit(EXIT_SUCCESS);
    }

    d->TakeSecondaryRole();
    if (options & SecondaryNotification)
        d->DialPrimary(timeout, 2);
    d->UnlockBlock();
}

SingleApplication::~SingleApplication()
{
    delete d;
}

bool SingleApplication::IsLaterInstance() const
{
    return !d->primary;
}

quint32 SingleApplication::InstanceNumber() const
{
    return d->instanceNumber;
}

QString SingleApplication::ServerName() const
{
    return d->server ? d->server->fullServerName() : QString();
}

bool SingleApplication::NotifyPrimary(const QByteArray& message, int timeout)
{
    if (d->primary)
        return false;
    if (!d->DialPrimary(timeout, 3))
        return false;
    d->socket->write(message);
    const bool written = d->socket->waitForBytesWritten(timeout);
    d->socket->flush();
    return written;
}

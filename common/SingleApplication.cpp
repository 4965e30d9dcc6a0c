#include "SingleApplication.h"

#include "SingleApplicationPrivate.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedMemory>
#include <QtDebug>

#include <cstdlib>

SingleApplication::SingleApplication(int& argc, char** argv, bool allowSecondary, int options, int timeout)
    : QApplication(argc, argv), d(new SingleApplicationPrivate(this, options))
{
    qRegisterMetaType<QLocalSocket*>("QLocalSocket*");
    d->ComputeBlockName();
    SingleApplicationPrivate::PauseRandomly();

    // The block and its contents are guarded by a lock of our own, taken before the block
    // is made or attached: the toolkit's System V lock of the block is reset and can be
    // removed by any program that calls create(), so programs started at once could hold
    // it together. Holding ours, no two of them are inside the toolkit's calls at once.
    d->lock = new SingleInstanceOs::InstanceLock(d->blockName);
    if (!d->LockBlock()) {
        qCritical() << "SingleApplication: Unable to take the instance lock:" << d->lock->ErrorString();
        d->FailStart();
    }
    d->memory = new QSharedMemory(d->blockName);
    if (d->memory->create(sizeof(SharedInstanceBlock), QSharedMemory::ReadWrite)) {
        d->ResetBlock();
    } else if (d->memory->error() == QSharedMemory::AlreadyExists) {
        if (!d->memory->attach(QSharedMemory::ReadWrite)) {
            qCritical() << "SingleApplication: Unable to attach to shared memory block.";
            d->FailStart();
        }
        if (d->memory->size() < static_cast<int>(sizeof(SharedInstanceBlock))) {
            qCritical() << "SingleApplication: Shared memory block is smaller than expected.";
            d->FailStart();
        }
    } else {
        qCritical() << "SingleApplication: Unable to create block.";
        d->FailStart();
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
        if (!d->LockBlock()) {
            qCritical() << "SingleApplication: Unable to lock memory after random wait.";
            d->FailStart();
        }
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
    return d->server == nullptr;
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
    if (d->server)
        return false;
    if (!d->DialPrimary(timeout, 3))
        return false;
    d->socket->write(message);
    const bool written = d->socket->waitForBytesWritten(timeout);
    d->socket->flush();
    return written;
}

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

    d->memory = new QSharedMemory(d->blockName);
    if (d->memory->create(sizeof(SharedInstanceBlock), QSharedMemory::ReadWrite)) {
        if (!d->memory->lock()) {
            qCritical() << "SingleApplication: Unable to lock memory block after create.";
            d->FailStart();
        }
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
        if (!d->memory->lock()) {
            qCritical() << "SingleApplication: Unable to lock memory block after attach.";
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
        if (!d->memory->unlock())
            qDebug() << "SingleApplication: Unable to unlock memory for random wait." << d->memory->errorString();
        SingleApplicationPrivate::PauseRandomly();
        if (!d->memory->lock()) {
            qCritical() << "SingleApplication: Unable to lock memory after random wait.";
            d->FailStart();
        }
    }

    // A primary that was killed leaves primary=true behind; without this
    // every later start would wait on a server nobody answers.
    d->ReleaseDeadPrimary();

    if (!d->Block()->primary) {
        d->TakePrimaryRole();
        if (!d->memory->unlock())
            qDebug() << "SingleApplication: Unable to unlock memory after primary start." << d->memory->errorString();
        return;
    }

    if (!allowSecondary) {
        if (!d->memory->unlock())
            qDebug() << "SingleApplication: Unable to unlock memory at end of execution." << d->memory->errorString();
        d->DialPrimary(timeout, 1);
        qInfo() << "SingleApplication: Another instance is running; this one ends.";
        delete d;
        d = nullptr;
        ::exit(EXIT_SUCCESS);
    }

    d->TakeSecondaryRole();
    if (options & SecondaryNotification)
        d->DialPrimary(timeout, 2);
    if (!d->memory->unlock())
        qDebug() << "SingleApplication: Unable to unlock memory after secondary start." << d->memory->errorString();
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

#include "UserScopedIpc.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <memory>

#include <QFile>
#include <QSharedMemory>

#include "PipeRuntimeDir.h"

namespace {

// A key file made while the old one still holds its inode, then moved over it: the name
// now stands for another inode, so ftok gives another key.
bool ReplaceKeyFile(const QString& path)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray fresh = target + ".new";
    ::unlink(fresh.constData());
    const int fd = ::open(fresh.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    if (::rename(fresh.constData(), target.constData()) != 0) {
        ::unlink(fresh.constData());
        return false;
    }
    return true;
}

}  // namespace

namespace UserScopedIpc {

QString PrivateFolder()
{
    return QFile::decodeName(PipeRuntimeDir::Get().c_str());
}

QString UserId()
{
    return QString::number(::geteuid());
}

bool UseKeyInPrivateFolder(QSharedMemory& block, const QString& name)
{
    const QString folder = PrivateFolder();
    if (folder.isEmpty())
        return false;
    block.setNativeKey(folder + QLatin1Char('/') + name);
    return true;
}

bool OwnedByThisUser(const QSharedMemory& block)
{
    if (!block.isAttached())
        return false;
    // Qt's System V blocks are found by ftok of the native key file with 'Q'.
    const key_t key = ::ftok(QFile::encodeName(block.nativeKey()).constData(), 'Q');
    if (key == -1)
        return false;
    const int id = ::shmget(key, 0, 0);
    if (id == -1)
        return false;
    shmid_ds status {};
    if (::shmctl(id, IPC_STAT, &status) != 0)
        return false;
    const uid_t me = ::geteuid();
    return status.shm_perm.uid == me && status.shm_perm.cuid == me && (status.shm_perm.mode & 077) == 0;
}

Opened CreateOrAttachOwn(std::unique_ptr<QSharedMemory>& block, int size)
{
    // Attach first and create only what is not there. A QSharedMemory that was asked to
    // create cannot attach or create any more (it keeps the error of setting up a lock
    // that a native key does not have): each try after a failed creation starts over
    // with an object of its own under the same key file.
    const QString keyFile = block->nativeKey();
    const auto startOver = [&block, &keyFile] {
        block = std::make_unique<QSharedMemory>();
        block->setNativeKey(keyFile);
    };
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (block->attach()) {
            if (OwnedByThisUser(*block) && block->size() >= size)
                return Opened::Attached;
            block->detach();
        } else if (block->error() == QSharedMemory::NotFound) {
            // An exclusive creation: what it makes is ours. A new key file's key can be
            // that of a block a killed program left behind (the key holds only part of the
            // file's inode number): another key file gives another key.
            if (block->create(size))
                return Opened::Created;
            if (block->error() != QSharedMemory::AlreadyExists || !ReplaceKeyFile(keyFile))
                return Opened::Failed;
            startOver();
            continue;
        }
        // The key is taken by a block we may not use (another account's, or one we
        // cannot read): another key file gives another key.
        if (!ReplaceKeyFile(keyFile))
            return Opened::Failed;
        startOver();
    }
    return Opened::Failed;
}

}  // namespace UserScopedIpc

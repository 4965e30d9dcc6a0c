#include "SharedBlock.h"

#include <QFile>
#include <QSharedMemory>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace SharedBlock {

int Attachments(const QSharedMemory& block) {
    if (!block.isAttached())
        return -1;
    // Qt's System V blocks are found by ftok of the native key file with 'Q'.
    const key_t key = ftok(QFile::encodeName(block.nativeKey()).constData(), 'Q');
    if (key == -1)
        return -1;
    const int id = shmget(key, 0, 0);
    if (id == -1)
        return -1;
    shmid_ds status{};
    if (shmctl(id, IPC_STAT, &status) != 0)
        return -1;
    return static_cast<int>(status.shm_nattch);
}

}  // namespace SharedBlock

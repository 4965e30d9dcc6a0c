/*
 * Names this user's liveness block as the key plus the effective user id, for example
 * "QJScreenShareWhiteboardKey-1000", inside the private folder.
 */
#include "WhiteboardLiveness.h"

#include <QSharedMemory>
#include <QString>

#include "UserScopedIpc.h"

namespace WhiteboardLiveness {

QString BlockName()
{
    return QLatin1String(kBlockKey) + QLatin1Char('-') + UserScopedIpc::UserId();
}

bool NameBlock(QSharedMemory& block)
{
    return UserScopedIpc::UseKeyInPrivateFolder(block, BlockName());
}

}  // namespace WhiteboardLiveness

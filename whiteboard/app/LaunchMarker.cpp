#include "LaunchMarker.h"

#include <QSharedMemory>

#include <cstring>

#include "SharedBlock.h"
#include "UserScopedIpc.h"

QString readLaunchMarker() {
    QSharedMemory block;
    if (!WhiteboardLiveness::NameBlock(block) || !block.attach(QSharedMemory::ReadOnly))
        return QString();
    QString text;
    if (!UserScopedIpc::OwnedByThisUser(block)) {
        // Another account's block under our key says nothing about our session.
        block.detach();
        return text;
    }
    if (SharedBlock::Attachments(block) == 1) {
        // Only we hold it: the screen-sharing program was killed without
        // letting go, and its stale marker must not keep the board alive.
        block.detach();
        return text;
    }
    const auto* data = static_cast<const char*>(block.constData());
    const int size = block.size();
    if (data && size > 0) {
        // Bounded by the block: a writer that left out the NUL must not make
        // us read past its end.
        const void* nul = std::memchr(data, '\0', static_cast<size_t>(size));
        const int length = nul ? static_cast<int>(static_cast<const char*>(nul) - data) : size;
        text = QString::fromUtf8(data, length);
    }
    // Detaching as the last user also removes a block its crashed writer left behind.
    block.detach();
    return text;
}

bool launchMarkerValid() {
    return readLaunchMarker() == QLatin1String(kLaunchMarkerText);
}

void markBoardShown() {
    QSharedMemory block;
    if (!WhiteboardLiveness::NameBlock(block) || !block.attach(QSharedMemory::ReadWrite))
        return;
    if (UserScopedIpc::OwnedByThisUser(block) && SharedBlock::Attachments(block) > 1 &&
        block.size() > WhiteboardLiveness::kShownOffset) {
        // One byte, written whole: the page reads it without a lock.
        static_cast<volatile char*>(block.data())[WhiteboardLiveness::kShownOffset] = WhiteboardLiveness::kShown;
    }
    block.detach();
}

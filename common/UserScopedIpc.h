#pragma once

#include <QString>

#include <memory>

class QSharedMemory;

// Inter-process objects that belong to the user running this process and stay out of
// other accounts' reach on a shared PC: their files live in a folder only this user may
// enter, and a System V block another account made under the same key is never taken
// for ours. One implementation per platform (UserScopedIpcLinux.cpp here).
namespace UserScopedIpc {

// The user's private folder, where the program and its helpers meet
// (PipeRuntimeDir: in XDG_RUNTIME_DIR, else the temporary folder, else the home
// folder). Empty when none can be had.
QString PrivateFolder();

// The id of the user running this process, as names carry it.
QString UserId();

// Gives block the key file name in PrivateFolder(); false (and block left unnamed)
// without a private folder.
bool UseKeyInPrivateFolder(QSharedMemory& block, const QString& name);

// True when block is attached, was made by and belongs to this user, and no other
// account may read or write it.
bool OwnedByThisUser(const QSharedMemory& block);

enum class Opened { Created, Attached, Failed };

// Attaches block (named by its native key file) to the one this user's programs hold or
// a killed one left, or creates it with size bytes. A block under the key that is not
// this user's, or one a new key file's key happens to name, is never used: the key file
// is made anew, which gives another key. Tries after the first use a new object under
// the same key file, so block may be replaced. Failed when no block of our own could be
// had (block->errorString() says why).
Opened CreateOrAttachOwn(std::unique_ptr<QSharedMemory>& block, int size);

}  // namespace UserScopedIpc

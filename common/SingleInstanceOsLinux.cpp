/*
 * Answers the single-instance guard's questions on Linux: whether a pid is another running copy of
 * this program, by comparing the /proc exe link targets of both processes; an exclusive flock on a
 * file the caller names; and the login name. The lock's descriptor opens on the first Lock and
 * stays open until destruction, and Unlock drops only the flock, so Lock may run again on the same
 * object.
 */
#include "SingleInstanceOs.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Target of a /proc/<pid>/exe link without the marker the kernel adds once
// the file was replaced (a rebuilt program still counts as the same one).
bool ExecutableOf(const std::string& link, std::string& path, int& error)
{
    char buffer[4096];
    // One byte is held back, and readlink writes no NUL, so only the first n bytes are copied.
    ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) {
        error = errno;
        return false;
    }
    path.assign(buffer, static_cast<size_t>(n));
    static const std::string kDeleted = " (deleted)";
    // Requiring a longer path keeps a name made only of the marker unchanged.
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    return true;
}

} // namespace

namespace SingleInstanceOs {

bool IsRunningInstanceOfThisProgram(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == static_cast<qint64>(::getpid()))
        return false;
    // Signal 0 only probes. EPERM means the process exists under another account, so only ESRCH
    // counts as gone.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return false;
    std::string theirs, ours;
    int error = 0;
    if (!ExecutableOf("/proc/" + std::to_string(pid) + "/exe", theirs, error))
        return error != ENOENT;   // ENOENT: gone or a zombie; EACCES: alive, not ours to inspect
    // When our own path cannot be read the answer is unknown, so it counts as running.
    if (!ExecutableOf("/proc/self/exe", ours, error))
        return true;
    return theirs == ours;
}

InstanceLock::InstanceLock(const QString& path) : path_(path) {}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool InstanceLock::Lock()
{
    if (fd_ < 0) {
        fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error_ = QStringLiteral("cannot open %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    // A signal that interrupts the wait makes it start again.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error_ = QStringLiteral("cannot lock %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    return true;
}

void InstanceLock::Unlock()
{
    if (fd_ >= 0)
        ::flock(fd_, LOCK_UN);
}

} // namespace SingleInstanceOs

QString UserLoginName()
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    // A failed lookup or a buffer that is too small falls back to USER.
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

#pragma once

#include <QString>
#include <QtGlobal>

// The few operating-system questions the single-instance guard asks.
// One implementation per platform (SingleInstanceOsLinux.cpp here).
namespace SingleInstanceOs {

// True when pid is a running process of this same program. Unknown answers
// (another user's process we may not inspect) count as running.
bool IsRunningInstanceOfThisProgram(qint64 pid);

// An exclusive lock between the processes of this user that use the same file,
// which the caller puts in the user's private folder. The system ends it with its
// holder, so a killed program never leaves it taken.
class InstanceLock {
public:
    explicit InstanceLock(const QString& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Waits until this process holds the lock. False when the lock file cannot be
    // opened or locked.
    bool Lock();
    void Unlock();
    QString ErrorString() const { return error_; }

private:
    QString path_;
    QString error_;
    int fd_ = -1;
};

} // namespace SingleInstanceOs

// Login name of the user running this process.
QString UserLoginName();

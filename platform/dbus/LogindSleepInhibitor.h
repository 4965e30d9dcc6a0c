// A "delay" inhibitor lock on "sleep" from logind (Manager.Inhibit): a descriptor that
// holds the suspend back for as long as it is open, up to logind's InhibitDelayMaxSec,
// once PrepareForSleep(true) went out. Without a system bus, or without logind on it,
// nothing is held; that is said once, and the program goes on.
#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include "Logind.h"
#include "SleepInhibitor.h"

class LogindSleepInhibitor : public QObject, public SleepInhibitor {
    Q_OBJECT
public:
    static constexpr const char* kMethod = "Inhibit";
    static constexpr const char* kWhat = "sleep";
    static constexpr const char* kMode = "delay";

    // bus: where logind is asked; the system bus by default. who and why are what
    // logind shows to anyone listing the locks.
    explicit LogindSleepInhibitor(QDBusConnection bus = QDBusConnection::systemBus(),
                                  QString who = QStringLiteral("QJScreenShare"),
                                  QString why = QStringLiteral("Ending a running share"));
    ~LogindSleepInhibitor() override;

    void Hold() override;
    void Release() override;
    bool Held() const override { return fd_ >= 0; }
    // Whether logind was asked and has not answered yet (answers that come after a
    // Release are not waited for).
    bool Asking() const { return asking_; }

private Q_SLOTS:
    // The answer, on this object's thread; the message's own copies of the lock close
    // once it has been delivered.
    void OnReply(const QDBusMessage& reply);
    void OnError(const QDBusError& error);

private:
    void SayUnavailable(const QString& why);

    QDBusConnection bus_;
    QString who_;
    QString why_;
    int fd_ = -1;
    bool asking_ = false;
    bool said_ = false;
};

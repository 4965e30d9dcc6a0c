#pragma once

#include <QApplication>
#include <QByteArray>

class SingleApplicationPrivate;

// A QApplication that knows whether another copy of this program already
// runs for the same identity. The first process becomes the primary; later
// ones become secondaries (or end, when secondaries are not allowed) and may
// pass bytes to the primary, which reports them as receivedMessage.
class SingleApplication : public QApplication {
    Q_OBJECT
public:
    // Bits of the options argument.
    enum Option {
        UserScope = 1,              // one primary per user; the server accepts only this user
        SystemScope = 2,            // no effect
        SecondaryNotification = 4,  // secondaries introduce themselves; primary emits instanceStarted
        ExcludeAppVersion = 8,
        ExcludeAppPath = 16,
    };

    SingleApplication(int& argc, char** argv, bool allowSecondary = false, int options = 0, int timeout = 1000);
    ~SingleApplication() override;

    // True when this process is not the primary.
    bool IsLaterInstance() const;
    // Secondary only: sends message to the primary within timeout ms.
    bool NotifyPrimary(const QByteArray& message, int timeout = 100);
    // 0 for the primary, the secondary's number otherwise.
    quint32 InstanceNumber() const;
    // Full path of the primary's local server; empty on a secondary.
    QString ServerName() const;

    // Names used by the whiteboard program.
    bool isSecondary() const { return IsLaterInstance(); }
    bool sendMessage(const QByteArray& message, int timeout = 100) { return NotifyPrimary(message, timeout); }

Q_SIGNALS:
    void instanceStarted();
    void receivedMessage(quint32 instanceId, QByteArray message);

private:
    friend class SingleApplicationPrivate;
    SingleApplicationPrivate* d;
};

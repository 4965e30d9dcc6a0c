// Stands in for system services on a private bus (the one DBUS_SYSTEM_BUS_ADDRESS
// names): it takes and gives up bus names, sends logind's PrepareForSleep signal and
// hands out logind's sleep locks, one command per line on standard input, answered
// "ok <command>" (or "failed <command>") on standard output. Written for the tests
// apart from the program's own D-Bus code.
//
//   own NAME | release NAME | sleep true|false
//
// A lock (Manager.Inhibit) is the writing end of a pipe, as logind's is; it holds
// until every copy of it is closed. Both moments are reported on standard output:
//   taken N what=<what> mode=<mode> who=<who>
//   released N
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QSocketNotifier>

#include <cstdio>
#include <string>

namespace {

const char kLogindPath[] = "/org/freedesktop/login1";
const char kManager[] = "org.freedesktop.login1.Manager";

void Say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// logind's Manager.Inhibit; nothing else of logind is answered.
class LogindLocks : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(kManager) || message.member() != QLatin1String("Inhibit"))
            return false;
        // The bus may call from a thread of its own; the locks are watched on ours.
        QMetaObject::invokeMethod(this, [this, message, connection] { Inhibit(message, connection); });
        return true;
    }
    QString introspect(const QString&) const override { return QString(); }

private:
    void Inhibit(const QDBusMessage& message, QDBusConnection bus) {
        const QList<QVariant> args = message.arguments();
        if (args.size() != 4 || message.signature() != QLatin1String("ssss")) {
            bus.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Inhibit takes ssss")));
            return;
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            bus.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("no pipe")));
            return;
        }
        const int number = ++locks_;
        // The reading end sees the end of the pipe once the last copy of the lock closed.
        auto* watch = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        QObject::connect(watch, &QSocketNotifier::activated, this, [watch, number](int fd) {
            char byte;
            if (read(fd, &byte, 1) > 0)
                return;
            watch->setEnabled(false);
            watch->deleteLater();
            close(fd);
            Say(QStringLiteral("released %1").arg(number));
        });
        Say(QStringLiteral("taken %1 what=%2 mode=%3 who=%4")
                .arg(number)
                .arg(args[0].toString(), args[3].toString(), args[1].toString()));
        bus.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
        close(ends[1]);
    }

    int locks_ = 0;
};

bool Run(QDBusConnection& bus, const QString& command) {
    const QString verb = command.section(QLatin1Char(' '), 0, 0);
    const QString argument = command.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("own"))
        return bus.registerService(argument);
    if (verb == QLatin1String("release"))
        return bus.unregisterService(argument);
    if (verb == QLatin1String("sleep")) {
        QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kLogindPath), QLatin1String(kManager),
                                                         QStringLiteral("PrepareForSleep"));
        signal << (argument == QLatin1String("true"));
        return bus.send(signal);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString address = QString::fromLocal8Bit(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"));
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("standin"));
    if (!bus.isConnected()) {
        std::printf("failed connect\n");
        return 1;
    }
    LogindLocks locks;
    if (!bus.registerVirtualObject(QLatin1String(kLogindPath), &locks)) {
        std::printf("failed register\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const QString command = QString::fromStdString(pending.substr(0, end));
            pending.erase(0, end + 1);
            const bool ok = Run(bus, command);
            // The signal must have left before the test looks for its effect.
            bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
            Say(QStringLiteral("%1 %2").arg(ok ? QStringLiteral("ok") : QStringLiteral("failed"), command));
        }
    });
    return app.exec();
}

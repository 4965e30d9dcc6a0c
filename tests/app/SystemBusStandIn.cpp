// Stands in for system services on a private bus (the one DBUS_SYSTEM_BUS_ADDRESS
// names): it takes and gives up bus names and sends logind's PrepareForSleep
// signal, one command per line on standard input, and answers "ok <command>"
// (or "failed <command>") on standard output. Written for the tests apart from
// the program's own D-Bus code.
//
//   own NAME | release NAME | sleep true|false
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSocketNotifier>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

bool Run(QDBusConnection& bus, const QString& command) {
    const QString verb = command.section(QLatin1Char(' '), 0, 0);
    const QString argument = command.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("own"))
        return bus.registerService(argument);
    if (verb == QLatin1String("release"))
        return bus.unregisterService(argument);
    if (verb == QLatin1String("sleep")) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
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
            std::printf("%s %s\n", ok ? "ok" : "failed", command.toUtf8().constData());
            std::fflush(stdout);
        }
    });
    return app.exec();
}

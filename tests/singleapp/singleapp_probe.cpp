// Starts like the program does (secondaries allowed, options 7, 1000 ms) and
// reports on stdout what it became and what it hears:
//   role=primary server=<path> | role=secondary instance=<n>
//   started                     (primary: a later instance introduced itself)
//   message <id> <hex bytes>    (primary: bytes from a later instance)
//   sent=<0|1>                  (secondary: "show" handed to the primary)
// A primary runs until its stdin closes. A secondary exits 0 at once, or with
// --stay waits for stdin to close. --name sets the application name, so each
// test gets its own identity.
#include "SingleApplication.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    bool stay = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--name") == 0 && i + 1 < argc)
            QCoreApplication::setApplicationName(QString::fromUtf8(argv[++i]));
        else if (std::strcmp(argv[i], "--stay") == 0)
            stay = true;
    }
    SingleApplication app(argc, argv, true, 7, 1000);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (app.IsLaterInstance()) {
        std::printf("role=secondary instance=%u\n", app.InstanceNumber());
        std::printf("sent=%d\n", app.NotifyPrimary("show", 100) ? 1 : 0);
        if (!stay)
            return 0;
    } else {
        std::printf("role=primary server=%s\n", app.ServerName().toLocal8Bit().constData());
        QObject::connect(&app, &SingleApplication::instanceStarted, [] { std::printf("started\n"); });
        QObject::connect(&app, &SingleApplication::receivedMessage, [](quint32 id, const QByteArray& message) {
            std::printf("message %u %s\n", id, message.toHex().constData());
        });
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}

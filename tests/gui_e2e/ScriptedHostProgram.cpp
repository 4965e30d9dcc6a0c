// The viewer tests' scripted host as a program, for a real QJScreenShare in a test
// namespace to join: it answers the play-address request with the share title read
// from a file, and sends whatever message file the test names on its standard input.
//
//   qj-scripted-host ADDRESS PORT TITLE_FILE
// prints "listening" once it listens (or "error" and exits 1), "joined URL" for each
// viewer; reads lines "send FILE" (one host message, as written) and "quit".
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "ScriptedHost.h"

namespace {

QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void Say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: qj-scripted-host ADDRESS PORT TITLE_FILE\n");
        return 2;
    }
    viewertest::ScriptedHost host(0, QHostAddress(QString::fromLatin1(argv[1])),
                                  static_cast<quint16>(std::atoi(argv[2])));
    if (host.Port() == 0) {
        Say(QStringLiteral("error"));
        return 1;
    }
    QJsonObject play{{"port", 9400}, {"path", "/play"}, {"title", ReadText(QString::fromLocal8Bit(argv[3]))},
                     {"is_webrtc", true}};
    host.AnswerPlayAddressWith(viewertest::ScriptedHost::Message(1, play));
    size_t joined = 0;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const QString line = QString::fromStdString(pending.substr(0, end));
            pending.erase(0, end + 1);
            if (line == QLatin1String("quit"))
                app.quit();
            else if (line.startsWith(QLatin1String("send ")))
                host.Send(ReadText(line.mid(5)));
        }
    });
    // Viewers are reported as they come (checked on the loop's turns).
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        while (joined < host.Urls().size())
            Say(QStringLiteral("joined ") + host.Urls()[joined++].toString());
    });
    poll.start(20);
    Say(QStringLiteral("listening"));
    return app.exec();
}

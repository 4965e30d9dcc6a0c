// Runs the program's real start-up sequence with a probe attached before the
// event loop. The probe prints what the bridge and the application object
// hold, and ends the loop with the code given on standard input
// ("exit <code>"; end of input ends it with 0).
//
// With QJ_PROBE_RUNLOG set, each primary run appends its pid to that file; a
// run that finds the file already filled is a restarted copy and ends itself
// with 0 once it is initialised.
#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "ProgramStartup.h"
#include "QJScreenShare.h"
#include "corelink.h"

namespace {

void Print(const std::string& line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

std::string Config(const char* key) {
    bg::Value v = CD->appInfo->GetConfig(key, bg::Value(), 0);
    switch (v.kind()) {
    case bg::Value::Kind::Int: return "int:" + std::to_string(v.toInt());
    case bg::Value::Kind::Bool: return std::string("bool:") + (v.toBool() ? "true" : "false");
    case bg::Value::Kind::Text:
    case bg::Value::Kind::StdString: return "text:" + v.toString();
    default: return "none";
    }
}

// Appends our pid; returns how many runs were logged before us.
int LogRun() {
    QByteArray path = qgetenv("QJ_PROBE_RUNLOG");
    if (path.isEmpty())
        return 0;
    QFile file(QString::fromLocal8Bit(path));
    int before = 0;
    if (file.open(QIODevice::ReadOnly))
        before = file.readAll().count('\n');
    file.close();
    if (file.open(QIODevice::Append))
        file.write(QByteArray::number(qint64(getpid())) + "\n");
    return before;
}

void AttachProbe(QJScreenShare& app) {
    const bool restarted = LogRun() > 0;
    QObject::connect(&app, &QJScreenShare::initialized, &app, [&app, restarted] {
        if (restarted) {
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            return;
        }
        Print("primary pid=" + std::to_string(getpid()));
        Print("identity name=" + CD->appInfo->GetName() + " version=" + CD->appInfo->GetVersion() +
              " date=" + CD->appInfo->GetBuildDate() + " website=" + CD->appInfo->GetWebsite());
        for (const char* key : {"host", "channel_id", "product_type", "release", "theme_color", "user_version_check"})
            Print(std::string("config ") + key + "=" + Config(key));
        Print("locale " + QLocale().toString(1234567.5, 'f', 1).toStdString() + " " +
              QLocale().toString(-1234567).toStdString());
        Print("settings bitrate=" + std::to_string(app.Bitrate()) +
              " audio=" + std::to_string(app.AudioSourceIndex()) +
              " cursor=" + std::to_string(app.CaptureCursor()) +
              " savepath=" + app.SavePath().toStdString());
        Print("stylesheet " + app.styleSheet().toStdString());
        Print("ready");
    });
    QObject::connect(&app, &QJScreenShare::showRequested, &app,
                     [](const QByteArray& message) { Print("message " + message.toStdString()); });
    if (restarted)
        return;

    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(input, &QSocketNotifier::activated, &app, [input] {
        static std::string pending;
        char buffer[256];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input->setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buffer, size_t(n));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (line.compare(0, 5, "exit ") == 0)
                QCoreApplication::exit(std::stoi(line.substr(5)));
            if (line == "set-bitrate")
                QJScreenShare::Instance()->SetBitrate(3000000);
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    ProgramStartup::Hooks hooks;
    hooks.beforeLoop = AttachProbe;
    return ProgramStartup::Run(argc, argv, hooks);
}

#include "ViewerProbeOptions.h"

bool ViewerProbeOptions::Parse(const QStringList& arguments, ViewerProbeOptions* out, QString* error) {
    ViewerProbeOptions options;
    bool hasHost = false, hasPort = false, hasName = false, hasSeconds = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        if (option == "--timecode") {
            options.timecode = true;
            continue;
        }
        if (option == "--flashes") {
            options.flashes = true;
            continue;
        }
        if (option == "--cold") {
            options.cold = true;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            *error = QStringLiteral("missing value for %1").arg(option);
            return false;
        }
        const QString value = arguments[++i];
        bool ok = true;
        if (option == "--host") {
            options.host = value;
            hasHost = !value.isEmpty();
        } else if (option == "--port") {
            options.port = value.toInt(&ok);
            ok = ok && options.port > 0 && options.port <= 65535;
            hasPort = ok;
        } else if (option == "--name") {
            options.name = value;
            hasName = true;
        } else if (option == "--seconds") {
            options.seconds = value.toDouble(&ok);
            ok = ok && options.seconds >= 0 && options.seconds <= 86400;
            hasSeconds = ok;
        } else if (option == "--save-dir") {
            options.saveDir = value;
        } else if (option == "--answer") {
            options.answer = value;
            options.answerSet = true;
        } else if (option == "--dump-frame") {
            options.dumpFrame = value;
        } else if (option == "--client-id") {
            options.clientId = value;
        } else if (option == "--connect-timeout") {
            options.connectTimeoutMs = value.toInt(&ok);
            ok = ok && options.connectTimeoutMs > 0;
        } else {
            *error = QStringLiteral("unknown option %1").arg(option);
            return false;
        }
        if (!ok) {
            *error = QStringLiteral("bad value for %1: %2").arg(option, value);
            return false;
        }
    }
    if (!hasHost || !hasPort || !hasName || !hasSeconds) {
        *error = QStringLiteral("--host, --port, --name and --seconds are required");
        return false;
    }
    *out = options;
    return true;
}

/*
 * Turns the probe's command line into a ProbeOptions value. Parse walks the arguments as option
 * and value pairs and checks each value by its option. ParseSource reads the four share-source
 * forms into a ShareSource. Both fill a local copy and write it to the caller only once everything
 * has parsed, so on failure the caller's value is left unchanged.
 */
#include "ProbeOptions.h"

namespace {

bool ToInt(const QString& text, int* out) {
    bool ok = false;
    // Base 0 takes C-style prefixes, so "0x1f" reads as 31 and a leading 0 means octal.
    const int value = text.toInt(&ok, 0);
    if (ok) *out = value;
    return ok;
}

}  // namespace

bool ProbeOptions::ParseSource(const QString& text, ShareSource* out) {
    ShareSource source;
    if (text == QLatin1String("desktop")) {
        // An id of -1 with no rectangle stands for the whole desktop; "rect:" also sets -1 but
        // adds a rectangle.
        source.id = -1;
    } else if (text.startsWith(QLatin1String("screen:"))) {
        // "screen:" is seven characters, so mid(7) is the number itself; a negative index is
        // refused.
        if (!ToInt(text.mid(7), &source.id) || source.id < 0) return false;
    } else if (text.startsWith(QLatin1String("rect:"))) {
        const QStringList parts = text.mid(5).split(QLatin1Char(','));
        if (parts.size() != 4) return false;
        source.id = -1;
        if (!ToInt(parts[0], &source.x) || !ToInt(parts[1], &source.y) || !ToInt(parts[2], &source.width) ||
            !ToInt(parts[3], &source.height) || source.width < 1 || source.height < 1) {
            return false;
        }
    } else if (text.startsWith(QLatin1String("window:"))) {
        bool ok = false;
        const qulonglong id = text.mid(7).toULongLong(&ok, 0);
        // Zero and anything above the int range are refused, so the cast to int below keeps the
        // id's value.
        if (!ok || id == 0 || id > 0x7fffffffULL) return false;
        source.id = int(id);
        source.isWindow = true;
    } else {
        return false;
    }
    *out = source;
    return true;
}

bool ProbeOptions::Parse(const QStringList& arguments, ProbeOptions* out, QString* error) {
    ProbeOptions options;
    // Index 0 is the program name. Every option takes exactly one value, so each turn consumes two
    // arguments.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        // A last option with no value is reported as a missing value, even when the option itself
        // is unknown.
        if (i + 1 >= arguments.size()) {
            *error = QStringLiteral("missing value for ") + option;
            return false;
        }
        const QString value = arguments[++i];
        bool ok = true;
        if (option == QLatin1String("--name")) {
            options.name = value;
            ok = !value.isEmpty();
        } else if (option == QLatin1String("--source")) {
            ok = ParseSource(value, &options.source);
        } else if (option == QLatin1String("--audio")) {
            ok = ToInt(value, &options.audio) && options.audio >= 0 && options.audio <= 3;
        } else if (option == QLatin1String("--bitrate")) {
            ok = ToInt(value, &options.bitrateBps) && options.bitrateBps >= 1000;
        } else if (option == QLatin1String("--max-viewers")) {
            ok = ToInt(value, &options.maxViewers) && options.maxViewers >= 0;
        } else if (option == QLatin1String("--record")) {
            // Any text is accepted here, an empty one included.
            options.recordDir = value;
        } else {
            *error = QStringLiteral("unknown option ") + option;
            return false;
        }
        if (!ok) {
            *error = QStringLiteral("bad value for ") + option + QStringLiteral(": ") + value;
            return false;
        }
    }
    *out = options;
    return true;
}

#include "AppStyle.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QRegExp>
#include <QScreen>

double dpiScaleFactor() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1.0;
    return screen->logicalDotsPerInch() / 96.0;
}

QString scaleStyleSheetPx(const QString& styleSheet, double factor) {
    QString text = styleSheet;
    if (!(factor > 1.0))
        return text;
    QRegExp pattern(QStringLiteral("(\\d+)px;"));
    int pos = 0;
    while ((pos = pattern.indexIn(text, pos)) != -1) {
        // Digit runs too long for an int read as 0 and are scaled to 0, as
        // the conversion gives; such a length is no real length anyway.
        const int n = pattern.cap(1).toInt();
        const QString replacement = QString::number(n * factor, 'g', 6) + QStringLiteral("px;");
        text.replace(pos, pattern.matchedLength(), replacement);
        // Behind the replacement, so a scaled length is never scaled twice.
        pos += replacement.length();
    }
    return text;
}

QString scaleStyleSheetPx(const QString& styleSheet) {
    return scaleStyleSheetPx(styleSheet, dpiScaleFactor());
}

bool loadAppStyleSheet() {
    QFile file(QStringLiteral(":/qss/qss.css"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    qApp->setStyleSheet(scaleStyleSheetPx(text));
    return true;
}

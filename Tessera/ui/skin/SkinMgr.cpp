#include "SkinMgr.h"

#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

#include "TesseraResources.h"

namespace {

QString SkinPath(int id) {
    switch (id) {
    case SkinMgr::UserDialog:
        return QStringLiteral(":/qss/userdialog_new.css");
    case SkinMgr::UpdateDialog:
        return QStringLiteral(":/qss/updatedialog.css");
    case SkinMgr::TitleBlack:
        return QStringLiteral(":/title/title_black.css");
    default:
        return QString();
    }
}

}  // namespace

SkinMgr::SkinMgr() : QObject(nullptr) {}

SkinMgr* SkinMgr::instance() {
    // Never deleted: windows may still ask for skins while the process ends.
    static SkinMgr* const skins = [] {
        RegisterTesseraResources();
        return new SkinMgr();
    }();
    return skins;
}

double SkinMgr::screenScale() {
    static double scale = 0.0;
    if (scale > 0.0)
        return scale;
    QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
                          ? QGuiApplication::primaryScreen()
                          : nullptr;
    if (screen == nullptr)
        return 1.0;
    scale = screen->logicalDotsPerInch() / 96.0;
    return scale;
}

void SkinMgr::applySkin(int id, QWidget* widget) {
    const QString path = SkinPath(id);
    if (path.isEmpty() || widget == nullptr)
        return;
    widget->setStyleSheet(readSkin(path));
}

QString SkinMgr::readSkin(QString path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    const double factor = screenScale();
    if (factor == 1.0)
        return QString::fromUtf8(file.readAll());
    QString text;
    while (!file.atEnd())
        text += scalePxValues(QString::fromUtf8(file.readLine()), factor);
    return text;
}

QString SkinMgr::scalePxValues(QString line, double factor) {
    static const QRegularExpression pattern(QStringLiteral("[0-9]{1,4}px"));
    int pos = 0;
    for (;;) {
        const QRegularExpressionMatch match = pattern.match(line, pos);
        if (!match.hasMatch())
            break;
        const int start = match.capturedStart();
        const int digits = match.capturedLength() - 2;
        const int value = line.midRef(start, digits).toInt();
        const QString scaled = QString::number(static_cast<long long>(value * factor));
        line.replace(start, digits, scaled);
        pos = start + scaled.length() + 2;
    }
    return line;
}

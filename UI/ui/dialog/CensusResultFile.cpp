#include "CensusResultFile.h"

#include <climits>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

namespace {

QString OneLine(QString text)
{
    for (QChar& c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return text;
}

}  // namespace

QByteArray CensusResultFile::Content(const std::vector<CensusEntry>& entries)
{
    QByteArray content;
    for (const CensusEntry& entry : entries) {
        const QString answer = entry.answer.isEmpty() ? QObject::tr("未作答") : OneLine(entry.answer);
        content += QStringLiteral("%1\t%2\r\n").arg(OneLine(entry.name), answer).toUtf8();
    }
    return content;
}

QString CensusResultFile::FileStem(const QString& title)
{
    QString stem = title;
    stem.replace(QLatin1Char('/'), QLatin1Char('_'));
    stem.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return stem;
}

QString CensusResultFile::Write(const QString& folder, const QString& title, const std::vector<CensusEntry>& entries)
{
    const QString base = folder + QDir::separator() + FileStem(title);
    QString path = base + QStringLiteral(".txt");
    QFile file;
    for (int n = 1;; ++n) {
        file.setFileName(path);
        // NewOnly: a file created between the existence test and the open
        // must not be overwritten; the next number is tried instead.
        if (!QFileInfo::exists(path) && file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (!QFileInfo::exists(path))
            return QString();  // the folder cannot take the file
        if (n == INT_MAX)
            return QString();
        path = QStringLiteral("%1(%2).txt").arg(base).arg(n);
    }

    bool ok = true;
    for (const CensusEntry& entry : entries) {
        const QByteArray line = Content({entry});
        qDebug().noquote() << QString::fromUtf8(line.trimmed());
        if (file.write(line) != line.size()) {
            ok = false;
            break;
        }
    }
    ok = file.flush() && ok;
    file.close();
    ok = ok && file.error() == QFileDevice::NoError;
    if (!ok) {
        file.remove();
        return QString();
    }
    return path;
}

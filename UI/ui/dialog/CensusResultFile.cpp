#include "CensusResultFile.h"

#include <QDebug>
#include <QFile>
#include <QObject>

#include "FileNames.h"
#include "NewFile.h"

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

QString CensusResultFile::TypeName(int questionType)
{
    switch (questionType) {
    case 1: return QObject::tr("判断题");
    case 2: return QObject::tr("选择题");
    case 3: return QObject::tr("填空题");
    default: return QString();
    }
}

QByteArray CensusResultFile::Heading(const CensusQuestion& question)
{
    const QString type = TypeName(question.type);
    if (question.title.isEmpty() && type.isEmpty())
        return QByteArray();
    QString heading = QStringLiteral("%1\t%2\r\n").arg(QObject::tr("问题"), OneLine(question.title));
    if (!type.isEmpty())
        heading += QStringLiteral("%1\t%2\r\n").arg(QObject::tr("题型"), type);
    if (!question.markedAnswer.isEmpty())
        heading += QStringLiteral("%1\t%2\r\n").arg(QObject::tr("正确答案"), OneLine(question.markedAnswer));
    heading += QStringLiteral("\r\n");
    return heading.toUtf8();
}

QString CensusResultFile::FileStem(const QString& title, const QDateTime& askedAt)
{
    const std::string question = FileNames::Portable(title.toUtf8().toStdString(), kQuestionCharacters);
    return askedAt.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss ")) +
           (question.empty() ? QObject::tr("答题结果") : QString::fromStdString(question));
}

QString CensusResultFile::Write(const QString& folder, const QString& stem, const std::vector<CensusEntry>& entries,
                                const CensusQuestion& question)
{
    std::string name = FileNames::Portable(stem.toUtf8().toStdString());
    if (name.empty())
        name = QObject::tr("答题结果").toUtf8().toStdString();
    // Made new: a file or a link standing under the name (the save folder may be shared
    // with other accounts) is never opened, and the next number is taken instead.
    NewFile created = NewFile::Create(QFile::encodeName(folder).toStdString(),
                                      QFile::encodeName(QString::fromStdString(name + ".txt")).toStdString());
    if (!created.IsOpen())
        return QString();  // the folder cannot take the file
    QFile file;
    if (!file.open(created.Fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        created.Discard();
        return QString();
    }

    const QByteArray heading = Heading(question);
    bool ok = file.write(heading) == heading.size();
    for (const CensusEntry& entry : entries) {
        if (!ok)
            break;
        const QByteArray line = Content({entry});
        qDebug().noquote() << QString::fromUtf8(line.trimmed());
        if (file.write(line) != line.size()) {
            ok = false;
            break;
        }
    }
    ok = file.flush() && ok;
    file.close();
    ok = ok && file.error() == QFileDevice::NoError && created.Close();
    if (!ok) {
        created.Discard();
        return QString();
    }
    return QFile::decodeName(QByteArray::fromStdString(created.Path()));
}

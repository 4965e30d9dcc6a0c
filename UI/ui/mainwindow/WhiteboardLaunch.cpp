#include "WhiteboardLaunch.h"

#include <QCoreApplication>
#include <QDebug>
#include <QProcess>
#include <QSharedMemory>

#include <cstring>

#include "QJScreenShare.h"
#include "corelink.h"

const char WhiteboardLaunch::kProgramName[] = "QJWhiteBoardSS";

namespace {

// The styled (multi-line) rendering of {"cmd": "show_hide"}.
const char kShowHideJson[] = "{\n   \"cmd\" : \"show_hide\"\n}\n";

}  // namespace

WhiteboardLaunch::WhiteboardLaunch() : block_(std::make_unique<QSharedMemory>(QString::fromLatin1(kBlockKey)))
{
    if (block_->create(kBlockSize))
        return;
    // A block another copy of the program holds, or one a killed copy left
    // behind: write the marker into it again.
    if (block_->error() == QSharedMemory::AlreadyExists && block_->attach())
        return;
    qDebug() << "whiteboard block:" << block_->errorString();
}

WhiteboardLaunch::~WhiteboardLaunch()
{
    if (block_->isAttached())
        block_->detach();
}

bool WhiteboardLaunch::IsValid() const { return block_->isAttached(); }

bool WhiteboardLaunch::WriteMarker(const QByteArray& text)
{
    if (!IsValid() || text.size() + 1 > block_->size())
        return false;
    block_->lock();
    auto* data = static_cast<char*>(block_->data());
    std::memcpy(data, text.constData(), static_cast<size_t>(text.size()));
    data[text.size()] = '\0';
    block_->unlock();
    return true;
}

QString WhiteboardLaunch::ProgramPath()
{
    // A program of the program folder, like the session's helper programs.
    const QJScreenShare* app = QJScreenShare::Instance();
    const QString folder = app ? app->HelperFolder() : QCoreApplication::applicationDirPath();
    return folder + QLatin1Char('/') + QLatin1String(kProgramName);
}

QStringList WhiteboardLaunch::Arguments()
{
    const std::string encoded = CD && CD->codec ? CD->codec->Base64Encode(kShowHideJson)
                                                : QByteArray(kShowHideJson).toBase64().toStdString();
    return {QString::fromLatin1(encoded.data(), static_cast<int>(encoded.size()))};
}

bool WhiteboardLaunch::StartProgram()
{
    const QString program = ProgramPath();
    const QStringList arguments = Arguments();
    qDebug() << "command:" << program << arguments;
    return QProcess::startDetached(program, arguments);
}

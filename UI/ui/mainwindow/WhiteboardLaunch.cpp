#include "WhiteboardLaunch.h"

#include <QCoreApplication>
#include <QDebug>
#include <QProcess>
#include <QSharedMemory>

#include <cstring>

#include "Base64.h"
#include "UserScopedIpc.h"

const char WhiteboardLaunch::kProgramName[] = "QJWhiteBoardSS";

namespace {

// The styled (multi-line) rendering of {"cmd": "show_hide"}.
const char kShowHideJson[] = "{\n   \"cmd\" : \"show_hide\"\n}\n";

}  // namespace

WhiteboardLaunch::WhiteboardLaunch() : block_(std::make_unique<QSharedMemory>())
{
    // The user's own block: made here, or the one a killed copy of the program left,
    // whose marker is written again. Never one another account put under the key.
    if (WhiteboardLiveness::NameBlock(*block_) &&
        UserScopedIpc::CreateOrAttachOwn(block_, kBlockSize) != UserScopedIpc::Opened::Failed)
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
    // Written once, before the whiteboard starts; the reader takes no lock either.
    auto* data = static_cast<char*>(block_->data());
    std::memcpy(data, text.constData(), static_cast<size_t>(text.size()));
    data[text.size()] = '\0';
    return true;
}

void WhiteboardLaunch::ClearShown()
{
    if (IsValid() && block_->size() > WhiteboardLiveness::kShownOffset)
        static_cast<volatile char*>(block_->data())[WhiteboardLiveness::kShownOffset] = 0;
}

bool WhiteboardLaunch::Shown() const
{
    return IsValid() && block_->size() > WhiteboardLiveness::kShownOffset &&
           static_cast<const volatile char*>(block_->constData())[WhiteboardLiveness::kShownOffset] ==
               WhiteboardLiveness::kShown;
}

QString WhiteboardLaunch::ProgramPath(const QString& helperFolder)
{
    // A program of the program folder, like the session's helper programs.
    const QString folder = helperFolder.isEmpty() ? QCoreApplication::applicationDirPath() : helperFolder;
    return folder + QLatin1Char('/') + QLatin1String(kProgramName);
}

QStringList WhiteboardLaunch::Arguments()
{
    const std::string encoded = Base64::Encode(kShowHideJson);
    return {QString::fromLatin1(encoded.data(), static_cast<int>(encoded.size()))};
}

bool WhiteboardLaunch::StartProgram(const QString& helperFolder)
{
    const QString program = ProgramPath(helperFolder);
    const QStringList arguments = Arguments();
    qDebug() << "command:" << program << arguments;
    return QProcess::startDetached(program, arguments);
}

#include "DesktopResultFileViewer.h"

#include <QProcess>
#include <QStringList>

void DesktopResultFileViewer::Open(const QString& path)
{
#ifdef _WIN32
    const QString program = QStringLiteral("notepad");
#else
    const QString program = QStringLiteral("xdg-open");
#endif
    // A viewer that does not start is not reported: the result stays in the
    // save folder either way.
    QProcess::startDetached(program, QStringList{path});
}

std::unique_ptr<ResultFileViewer> DesktopResultFileViewer::Create()
{
    return std::make_unique<DesktopResultFileViewer>();
}

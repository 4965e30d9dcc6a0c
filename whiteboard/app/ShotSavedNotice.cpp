#include "ShotSavedNotice.h"

#include <QDir>

#include "AppStyle.h"
#include "NoticeWindow.h"
#include "OverlayWindow.h"

ShotSavedNotice::ShotSavedNotice(const QString& path) : QLabel(nullptr) {
    setObjectName(QStringLiteral("label_shot_saved"));
    setWindowTitle(tr("截图已保存"));
    // Above the board and the bar, which the window manager does not stack.
    OverlayWindow::Prepare(this, Qt::ToolTip);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // A path is shown as it is, whatever characters it holds.
    setTextFormat(Qt::PlainText);
    setText(tr("截图已保存到：\n%1").arg(QDir::toNativeSeparators(path)));
    const double f = dpiScaleFactor();
    setContentsMargins(qRound(14 * f), qRound(10 * f), qRound(14 * f), qRound(10 * f));
    m_notice = new NoticeWindow(this, kShownMs);
}

ShotSavedNotice* ShotSavedNotice::showFor(const QString& path, const QPoint& topRight) {
    auto* notice = new ShotSavedNotice(path);
    notice->adjustSize();
    QRect placed(QPoint(0, 0), notice->size());
    placed.moveTopRight(topRight);
    notice->move(placed.topLeft());
    notice->m_notice->Popup();
    return notice;
}

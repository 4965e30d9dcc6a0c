#include "SubmittedNotice.h"

#include <QPointer>

#include "NoticeWindow.h"
#include "QssManager.h"

namespace {
QPointer<SubmittedNotice> g_shown;
}

SubmittedNotice::SubmittedNotice(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("label_submitted"));
    // A tip window: above everything, full screen included, and never takes the focus.
    // Clicks go through it: the next question's dialog opens where it stands.
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(tr("已提交"));
    setText(tr("已提交"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QssManager::ScaleStyleSheet(QStringLiteral(
        "#label_submitted { background-color: #FFFFFF; color: #22B591; border: 2px solid #22B591; "
        "font-family: \"Microsoft YaHei\"; font-size: 14pt; font-weight: bold; }")));
    setFixedSize(QSize(160, 56) * g_dpiScale);
    notice_ = new NoticeWindow(this, NoticeWindow::kMinimumShownMs);
}

SubmittedNotice* SubmittedNotice::ShowAt(QWidget* parent, const QRect& where)
{
    auto* notice = new SubmittedNotice(parent ? parent->window() : nullptr);
    QRect placed(QPoint(0, 0), notice->size());
    placed.moveCenter(where.center());
    notice->move(placed.topLeft());
    Dismiss();
    g_shown = notice;
    notice->notice_->Popup();
    return notice;
}

void SubmittedNotice::Dismiss()
{
    if (g_shown)
        g_shown->close();
}

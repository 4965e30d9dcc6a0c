#include "SubmittedNotice.h"

#include <QPointer>

#include <algorithm>

#include "NoticeWindow.h"
#include "QssManager.h"

namespace {
QPointer<SubmittedNotice> g_shown;
}

SubmittedNotice::SubmittedNotice(QWidget* parent, const QString& name, const QString& text) : QLabel(parent)
{
    setObjectName(name);
    // A tip window: above everything, full screen included, and never takes the focus.
    // Clicks go through it: the next question's dialog opens where it stands.
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(text);
    setText(text);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QssManager::ScaleStyleSheet(
        QStringLiteral("#%1 { background-color: #FFFFFF; color: #22B591; border: 2px solid #22B591; "
                       "font-family: \"Microsoft YaHei\"; font-size: 14pt; font-weight: bold; }")
            .arg(name)));
    // Wide enough for the text in the style sheet's font.
    ensurePolished();
    const int width = std::max(static_cast<int>(160 * g_dpiScale),
                               fontMetrics().horizontalAdvance(text) + static_cast<int>(48 * g_dpiScale));
    setFixedSize(width, static_cast<int>(56 * g_dpiScale));
    notice_ = new NoticeWindow(this, NoticeWindow::kMinimumShownMs);
}

SubmittedNotice* SubmittedNotice::ShowAt(QWidget* parent, const QRect& where)
{
    return Show(new SubmittedNotice(parent ? parent->window() : nullptr, QStringLiteral("label_submitted"), tr("已提交")),
                where);
}

SubmittedNotice* SubmittedNotice::ShowEndedAt(QWidget* parent, const QRect& where)
{
    return Show(new SubmittedNotice(parent ? parent->window() : nullptr, QStringLiteral("label_question_ended"),
                                    tr("答题已结束")),
                where);
}

SubmittedNotice* SubmittedNotice::Show(SubmittedNotice* notice, const QRect& where)
{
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

#include "PeerText.h"

#include <QLabel>
#include <QVector>

namespace {

constexpr uint kReplacement = 0xFFFD;
constexpr uint kZeroWidthSpace = 0x200B;
// A tool-tip wraps only at break opportunities: a run this long without one gets one.
constexpr int kToolTipRunChars = 20;

bool IsBlank(uint cp) { return cp == 0x20 || cp == 0xA0 || cp == 0x3000 || (cp >= 0x2000 && cp <= 0x200B); }

// Tabs and line breaks part words: they become a blank rather than join them.
bool IsBreak(uint cp) { return (cp >= 0x09 && cp <= 0x0D) || cp == 0x2028 || cp == 0x2029; }

QVector<uint> CodePoints(const QString& text)
{
    QVector<uint> points;
    points.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            points.push_back(c.isSurrogate() ? kReplacement : c.unicode());
        }
    }
    return points;
}

}  // namespace

namespace PeerText {

bool IsHidden(uint cp)
{
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
        return true;  // C0, DEL, C1
    if (cp == 0x2028 || cp == 0x2029)
        return true;  // line and paragraph separators
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
        return true;  // direction embeddings, overrides and isolates
    return cp == 0x200E || cp == 0x200F || cp == 0x061C || cp == 0xFEFF;
}

QString Bounded(const QString& text, int maxChars)
{
    QVector<uint> kept;
    kept.reserve(qMin(text.size(), 4 * maxChars + 16));
    bool afterBreak = false;
    for (uint cp : CodePoints(text)) {
        if (IsBreak(cp)) {
            // CR LF, or a blank line, parts words once.
            if (afterBreak)
                continue;
            afterBreak = true;
            cp = ' ';
        } else if (IsHidden(cp)) {
            continue;
        } else {
            afterBreak = false;
        }
        if (kept.isEmpty() && IsBlank(cp))
            continue;
        kept.push_back(cp);
        // Past the bound only blanks could still be trimmed: nothing more is needed.
        if (kept.size() > maxChars)
            break;
    }
    if (kept.size() > maxChars)
        kept.resize(qMax(0, maxChars));
    while (!kept.isEmpty() && IsBlank(kept.back()))
        kept.pop_back();
    return QString::fromUcs4(kept.constData(), kept.size());
}

QString ToolTip(const QString& text)
{
    if (text.isEmpty())
        return QString();
    QString html = QStringLiteral("<p style='white-space:pre-wrap'>");
    int run = 0;
    for (uint cp : CodePoints(text)) {
        if (IsBlank(cp) || cp == '\n') {
            run = 0;
        } else if (++run > kToolTipRunChars) {
            html += QChar(kZeroWidthSpace);
            run = 1;
        }
        const QString one = QString::fromUcs4(&cp, 1);
        html += cp == '\n' ? QStringLiteral("<br>") : one.toHtmlEscaped();
    }
    html += QStringLiteral("</p>");
    return html;
}

void SetLabel(QLabel* label, const QString& text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

}  // namespace PeerText

// Text that another machine chose: share titles (announced or sent by the host), member
// names, file names, question ids. Anyone on the LAN picks these bytes, so they are bounded
// where they enter the program (a file name where it is saved, its extension kept:
// FileDownloader::SafeFileName) and never read as markup where they are shown:
//   - labels showing them are set to Qt::PlainText (a QLabel guesses the format otherwise,
//     and "<img width=20000 ...>" then lays out a picture of gigabytes);
//   - a tool-tip always guesses, so it gets ToolTip(text): rich text of the literal characters.
#pragma once

#include <QString>

class QLabel;

namespace PeerText {

// Share titles and member names: far more than a share name field (15) or a typed name
// takes, and a few hundred bytes of UTF-8 at most.
constexpr int kMaxNameChars = 64;
// A question's text, as long as the host's set-up lets a teacher type.
constexpr int kMaxQuestionChars = 200;

// Characters that would change how the text around them reads rather than show: C0/C1
// controls, DEL, line and paragraph separators, direction overrides and marks, the byte
// order mark.
bool IsHidden(uint codePoint);

// text without hidden characters (tabs and line breaks become a blank, a lone surrogate
// U+FFFD), blanks at both ends
// trimmed, cut to maxChars characters (code points, never half a pair) without a blank left
// at the cut.
QString Bounded(const QString& text, int maxChars);

// A tool-tip that shows text exactly: its characters escaped as rich text, with a break
// allowed inside long runs so that a name without blanks still wraps. Empty for empty text.
QString ToolTip(const QString& text);

// text on label as plain text.
void SetLabel(QLabel* label, const QString& text);

}  // namespace PeerText

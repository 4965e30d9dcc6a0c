/*
 * Measures how much of a text fits on its first wrapped line by laying out one line of it with
 * Qt's text layout.
 */
#include "TextLines.h"

#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace TextLines {

int FirstLineLength(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // A negative width is laid out as 0.
    if (line.isValid())
        line.setLineWidth(std::max(0, width));
    layout.endLayout();
    // When no valid line was made, the length is 0.
    return line.isValid() ? line.textLength() : 0;
}

}  // namespace TextLines

// Breaking a text into lines as a label would, for windows that lay out a name over a
// fixed number of lines themselves.
#pragma once

#include <QFont>
#include <QString>

namespace TextLines {

// How many characters of text fill the first line of width pixels in font, broken where
// the text allows a break (between any two Chinese characters, at blanks elsewhere, and
// anywhere in a word too long for the line).
int FirstLineLength(const QString& text, const QFont& font, int width);

}  // namespace TextLines

#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "CensusEntry.h"

// The text file a stopped question leaves in the save folder: one line per
// member, "name<TAB>answer<CR><LF>" in UTF-8 without a byte-order mark,
// "未作答" for a member who did not answer. Nothing else is in it.
class CensusResultFile {
public:
    // The whole content for the entries, in their order. CR, LF and TAB inside
    // a name or an answer become spaces: they would otherwise split a line
    // or forge another member's line.
    static QByteArray Content(const std::vector<CensusEntry>& entries);

    // The file name stem for a question title: path separators become '_', so
    // the file always lands in the save folder itself.
    static QString FileStem(const QString& title);

    // Writes the file "<folder>/<stem>.txt", or "<stem>(n).txt" with the
    // first n from 1 whose name is free; the file is made new, so nothing
    // that stands under a name (a file, a link) is replaced or followed, and a
    // title too long for a file name is shortened. Returns the path written,
    // or an empty text when the file could not be created or not be written
    // whole (a partial file is removed).
    static QString Write(const QString& folder, const QString& title, const std::vector<CensusEntry>& entries);
};

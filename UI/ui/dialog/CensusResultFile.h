#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <vector>

#include "CensusEntry.h"

// What was asked: the question's text, its kind (QuestionType) and the answer the
// teacher marked as right (empty when none was).
struct CensusQuestion {
    QString title;
    int type = 0;
    QString markedAnswer;
};

// The text file a stopped question leaves in the save folder, in UTF-8 without a
// byte-order mark, lines ending in CR LF: first what was asked, "问题<TAB>text",
// "题型<TAB>判断题/选择题/填空题" and "正确答案<TAB>answer" when one was marked,
// then an empty line; then one line per member, "name<TAB>answer", "未作答" for a
// member who did not answer.
class CensusResultFile {
public:
    // The lines that say what was asked, the empty line after them included; empty for
    // a question of which nothing is known.
    static QByteArray Heading(const CensusQuestion& question);
    // The word for a question's kind ("选择题"), empty for no kind.
    static QString TypeName(int questionType);

    // The members' lines for the entries, in their order. CR, LF and TAB inside
    // a name or an answer become spaces: they would otherwise split a line
    // or forge another member's line.
    static QByteArray Content(const std::vector<CensusEntry>& entries);

    // Characters of the question's text a result file's name keeps, "…" included.
    static constexpr int kQuestionCharacters = 24;

    // The name (without ".txt") of the results of a question asked at askedAt
    // (local time) with that text: date, time and the text's first characters,
    // "2024-05-01 10.23.45 1_2 + 1_3 = A 2_5", in a form every common file
    // system takes (FileNames::Portable: no folder parts, no '?' or ':');
    // "答题结果" stands for a text with nothing left of it.
    static QString FileStem(const QString& title, const QDateTime& askedAt);

    // Writes the file "<folder>/<stem>.txt", or "<stem>(n).txt" with the
    // first n from 1 whose name is free; the stem is made portable as above,
    // the file is made new, so nothing that stands under a name (a file, a
    // link) is replaced or followed, and a stem too long for a file name is
    // shortened. Returns the path written, or an empty text when the file
    // could not be created or not be written whole (a partial file is removed).
    static QString Write(const QString& folder, const QString& stem, const std::vector<CensusEntry>& entries,
                         const CensusQuestion& question = CensusQuestion());
};

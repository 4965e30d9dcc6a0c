#pragma once

#include <QString>

// One invited member of an open question.
struct CensusEntry {
    uint userId = 0;
    QString name;
    QString answer;  // empty until the member answered
};

#pragma once

#include <QString>

// Opens a written result file for the user to read; the system's own text
// viewer does the showing, so starting it is all that is asked.
class ResultFileViewer {
public:
    virtual ~ResultFileViewer() = default;
    virtual void Open(const QString& path) = 0;
};

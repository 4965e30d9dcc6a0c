#pragma once

#include <memory>

#include "ResultFileViewer.h"

// Shows a question's result file in a read-only window of the program's own (the
// desktop's default for text may be a terminal editor), with a button that opens the
// folder holding it in the file manager. The file is read as text, at most
// kMaxBytes of it; the window outlives the dialog that opened it.
class DesktopResultFileViewer : public ResultFileViewer {
public:
    static constexpr qint64 kMaxBytes = 1024 * 1024;

    void Open(const QString& path) override;

    static std::unique_ptr<ResultFileViewer> Create();
};

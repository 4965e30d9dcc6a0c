#pragma once

#include <memory>

#include "ResultFileViewer.h"

// Starts the desktop's text viewer detached, the path passed as one
// argument (never through a shell), so no file name can change the command.
class DesktopResultFileViewer : public ResultFileViewer {
public:
    void Open(const QString& path) override;

    static std::unique_ptr<ResultFileViewer> Create();
};

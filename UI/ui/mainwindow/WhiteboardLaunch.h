#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

#include "WhiteboardLiveness.h"

class QSharedMemory;

// The session page's tie to the whiteboard program. The whiteboard runs only
// while a named block holds the marker: the page creates the block at the
// first whiteboard click of a session and drops it when the session ends (or
// the program dies), and the whiteboard ends itself at its next check.
class WhiteboardLaunch {
public:
    // The block's contract with the whiteboard (WhiteboardLiveness.h).
    static constexpr const auto& kBlockKey = WhiteboardLiveness::kBlockKey;
    static constexpr const auto& kMarker = WhiteboardLiveness::kMarker;
    static constexpr int kBlockSize = WhiteboardLiveness::kBlockSize;
    static const char kProgramName[];  // "QJWhiteBoardSS"

    // Creates the block (or opens one another copy of the program left).
    WhiteboardLaunch();
    // Closes the block; once nobody holds it, it is gone.
    ~WhiteboardLaunch();

    bool IsValid() const;
    // Writes text and a NUL at offset 0; false without a block.
    bool WriteMarker(const QByteArray& text);
    // Before a start: the board has not said it shows. Then Shown() turns true once
    // its tool bar is on the screen (false without a block).
    void ClearShown();
    bool Shown() const;

    // The program in helperFolder (the program's helper folder; the program's
    // own folder when empty) and its one argument: Base64 of the
    // styled JSON {"cmd": "show_hide"}, which the whiteboard does not read.
    static QString ProgramPath(const QString& helperFolder = QString());
    static QStringList Arguments();
    // Starts the program detached, by path and argument list (no shell).
    static bool StartProgram(const QString& helperFolder = QString());

private:
    std::unique_ptr<QSharedMemory> block_;
};

#pragma once

#include <QString>

// The screen-sharing program keeps a named shared memory block alive while its
// session runs, holding kLaunchMarkerText and a NUL at offset 0. The board
// lives only as long as that block says so.
//
// On this platform the block is a QSharedMemory with the key below; both
// programs must use QSharedMemory with the same key, and the writer must keep
// it attached for the whole session: a block nobody but the reader holds
// counts as gone (its creator died without letting go).
extern const char kLaunchMarkerKey[];   // "QJScreenShareWhiteboardKey"
extern const char kLaunchMarkerText[];  // "qjwb": four lower-case ASCII letters
constexpr int kLaunchMarkerSize = 1024;

// The text at offset 0 of the block up to the first NUL (UTF-8), or an empty
// text when the block is missing or cannot be read. Holds nothing open.
QString readLaunchMarker();

// True when the block holds exactly the marker text.
bool launchMarkerValid();

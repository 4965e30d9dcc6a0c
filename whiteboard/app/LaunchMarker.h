#pragma once

#include <QString>

#include "WhiteboardLiveness.h"

// The reading side of the liveness block (WhiteboardLiveness.h): the names
// the board's code and tests use for its key, marker and size.
inline constexpr const auto& kLaunchMarkerKey = WhiteboardLiveness::kBlockKey;
inline constexpr const auto& kLaunchMarkerText = WhiteboardLiveness::kMarker;
constexpr int kLaunchMarkerSize = WhiteboardLiveness::kBlockSize;

// The text at offset 0 of the block up to the first NUL (UTF-8), or an empty
// text when the block is missing or cannot be read. Holds nothing open.
QString readLaunchMarker();

// True when the block holds exactly the marker text.
bool launchMarkerValid();

// Tells the session page that the board's tool bar shows (WhiteboardLiveness.h);
// nothing when the block is missing, not this user's, or held by nobody else.
void markBoardShown();

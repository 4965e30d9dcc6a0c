// Displays and capturable windows, for the source chooser and the push stream.
#pragma once

#include <string>
#include <vector>

#include "DesktopTypes.h"

namespace qjdc {

// Appends the index of every monitor of the desktop (0, 1, …); the vector is not
// cleared first. Always true.
bool GetScreenIndices(std::vector<int>* indices);

// The key of a monitor (its output name), which GetScreenRect checks so that a layout
// that changed between the two calls is noticed. Screen -1 (the whole desktop) gives
// the empty key. False when the monitor does not exist.
bool GetScreenDeviceKey(int screen, std::wstring* key);

// Screen -1: the whole virtual desktop. Otherwise the monitor's rectangle when it
// exists and its key still equals key; the empty rectangle in every other case.
DesktopRect GetScreenRect(int screen, const std::wstring& key);

// The windows a user may share, in the window manager's order: not of this process,
// not minimised, shown, on the current desktop, with a title. Both lists are replaced
// and have the same length. Safe to call from several threads. Always true.
bool GetCapturableWindows(std::vector<WindowHandle>* windows, std::vector<std::wstring>* titles);

// The running kernel's version (each output may be null); false when it cannot be read.
bool GetOsVersion(int* major, int* minor, int* build);

// Whether the fast whole-monitor path (MIT-SHM on the X server) is available; the
// automatic capturer uses the duplication capturer only then.
bool IsFastCaptureAvailable();

}  // namespace qjdc

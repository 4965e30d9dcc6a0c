#pragma once

#include <QString>

// The whiteboard's style-sheet scaling: pixel lengths written as "<n>px;" grow
// with the primary screen's DPI when it is above 96; nothing shrinks.

// Primary screen logical DPI / 96, read afresh at every call (1.0 without a screen).
double dpiScaleFactor();

// Copy of styleSheet with every "<n>px;" multiplied by factor when factor > 1.
QString scaleStyleSheetPx(const QString& styleSheet, double factor);
QString scaleStyleSheetPx(const QString& styleSheet);

// Reads ":/qss/qss.css", scales it and installs it application-wide.
// Returns false (and installs nothing) when the resource cannot be read.
bool loadAppStyleSheet();

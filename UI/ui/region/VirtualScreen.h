#pragma once

#include <QRect>

// The rectangle of all screens together in global device pixels (on X11 the
// root window); read anew on every call, so a changed layout is seen.
QRect VirtualScreenRect();

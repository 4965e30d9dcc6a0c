#pragma once

#include <QRect>

// How the region selection reports a rectangle to whoever asked for it.
class SelCallback {
public:
    virtual ~SelCallback() = default;
    // GUI thread. The chosen rectangle in global screen coordinates (device
    // pixels), or an empty rectangle (0, 0, 0, 0) when the selection was
    // abandoned or refused.
    virtual void OnAreaSelected(const QRect& rect) = 0;
};

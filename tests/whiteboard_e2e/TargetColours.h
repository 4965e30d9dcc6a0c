// The stripes the target window paints, left to right; none of them is near
// the board's red, the frame's orange or white.
#pragma once

#include <QColor>

namespace wbtarget {

const QColor kStripes[4] = {QColor(40, 90, 160), QColor(30, 140, 80), QColor(120, 60, 150), QColor(90, 90, 90)};

}  // namespace wbtarget

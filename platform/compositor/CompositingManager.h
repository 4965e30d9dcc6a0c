#pragma once

// True when the display a window of this process would go to has a
// compositing manager, so translucent pixels blend with what lies below.
// False on a display without one (translucent pixels then show black) and
// on platforms without a display server of that kind.
bool CompositingManagerRunning();

#pragma once

// Lets background work yield to the work a user is watching. The calling thread - and
// every thread it starts from then on, which inherit it - runs at a lower scheduling
// priority, so that on a machine with more runnable threads than cores it gets less of
// them; on an idle machine nothing changes. steps nice steps below the caller's: 10 gives
// it about a tenth of a contended core's share, 5 about a third. False when the system
// refused (the thread then keeps its priority).
bool LowerCurrentThreadPriority(int steps = 10);

// How many descriptors this process may hold open (RLIMIT_NOFILE).
//
// Many desktops start programs with a soft limit of 1024 under a much higher hard
// limit. A host that serves a classroom holds a socket per viewer and per helper
// channel besides its recordings and libraries, so it raises the soft limit to the
// hard one at start; nothing in the program sizes an fd_set (select), so high
// descriptor numbers are safe.
#pragma once

#include <cstdint>

namespace DescriptorLimit {

// The soft limit now (what open, socket and accept are held to).
uint64_t Soft();

// Raises the soft limit to the hard limit; the soft limit afterwards (unchanged when
// the system refuses). Process-wide, so call it before other threads size anything by
// the limit.
uint64_t RaiseSoftToHard();

}  // namespace DescriptorLimit

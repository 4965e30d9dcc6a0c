#pragma once

#include <QtGlobal>

#include <cstddef>

// The shared-memory record through which instances of one program find each
// other. Native byte order; every writer recomputes checksum (qChecksum over
// bytes 0..143) under the block's lock, so a reader can tell a half-written
// block from a consistent one.
struct SharedInstanceBlock {
    bool primary;
    quint32 secondary;        // secondaries started so far; never decreases
    qint64 primaryPid;        // -1 when there is no primary
    char primaryUser[128];    // UTF-8, NUL-terminated
    quint16 checksum;
    char padding[6];
};

static_assert(sizeof(SharedInstanceBlock) == 152, "SharedInstanceBlock layout is shared between processes");
static_assert(offsetof(SharedInstanceBlock, secondary) == 4, "layout");
static_assert(offsetof(SharedInstanceBlock, primaryPid) == 8, "layout");
static_assert(offsetof(SharedInstanceBlock, primaryUser) == 16, "layout");
static_assert(offsetof(SharedInstanceBlock, checksum) == 144, "layout");

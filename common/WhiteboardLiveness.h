#pragma once

// The whiteboard lives only as long as the screen-sharing session that
// started it: the session page keeps a named shared-memory block holding the
// marker word and a NUL at offset 0, and the whiteboard ends itself once the
// block is gone or holds anything else. Both programs build with this header,
// so the writer and the reader cannot drift apart.
//
// Here the block is a QSharedMemory under kBlockKey; the writer keeps it
// attached for the whole session, and a block nobody but the reader holds
// counts as gone (its creator died without letting go).
namespace WhiteboardLiveness {

inline constexpr char kBlockKey[] = "QJScreenShareWhiteboardKey";
// Four lower-case ASCII letters.
inline constexpr char kMarker[] = "qjwb";
inline constexpr int kBlockSize = 1024;

}  // namespace WhiteboardLiveness

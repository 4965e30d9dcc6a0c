#pragma once

class QSharedMemory;
class QString;

// The whiteboard lives only as long as the screen-sharing session that
// started it: the session page keeps a named shared-memory block holding the
// marker word and a NUL at offset 0, and the whiteboard ends itself once the
// block is gone or holds anything else. Both programs build with this header,
// so the writer and the reader cannot drift apart.
//
// Here the block is a QSharedMemory named by BlockName(); the writer keeps it
// attached for the whole session, and a block nobody but the reader holds
// counts as gone (its creator died without letting go). The block is the
// user's own: its key file is in the user's private runtime folder, and a
// block under that key that another account made is neither written nor read
// (UserScopedIpc.h), so no other account can keep a user's whiteboard alive,
// end it, or keep the session page from tying it.
namespace WhiteboardLiveness {

inline constexpr char kBlockKey[] = "QJScreenShareWhiteboardKey";
// Four lower-case ASCII letters.
inline constexpr char kMarker[] = "qjwb";
inline constexpr int kBlockSize = 1024;
// Where the board says it is on the screen: the session page writes 0 there before
// it starts the board, and the board writes kShown once its tool bar shows (again
// each time it is asked to come back), so the page can show it is busy until then.
inline constexpr int kShownOffset = 512;
inline constexpr char kShown = 1;

// kBlockKey and the id of the user running this process.
QString BlockName();
// Points block at this user's liveness block; false when the user has no
// private folder to keep its key file in.
bool NameBlock(QSharedMemory& block);

}  // namespace WhiteboardLiveness

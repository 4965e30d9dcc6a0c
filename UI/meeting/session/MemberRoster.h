// The member list as the host shows it, to its user and to the viewers: every admitted
// member in the order it first joined, marked while it is cut off, and one that left
// while cut off kept in its place, marked, until it joins again or a while has passed.
//
// A member that joins again takes its old place when it is the same program: the same
// client id, whether its old place is still held by a connection the host has not yet
// found dead or was left behind. A row left behind is kept until the new connection has
// played, so that a rejoin that fails before it plays does not cost the place. A viewer that sends no client id is known only by its
// name, which anyone may claim: one from the same address under the same name gets the
// position a member without a client id left behind, and nothing else; it never takes
// the row of a member still connected, nor a place kept for a client id.
//
// Whether a member is cut off: while the relay serves its media (reported live), the
// media alone tells, since its reports come every fraction of a second, while its
// WebSocket, after an outage, may wait many seconds for TCP's next retransmission.
// Without live media (still joining, its media gone, a phone that never plays) its
// socket's silence tells, and media the relay let go counts as cut off too.
//
// Host thread only; it does no I/O and keeps no clock (times are handed in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "MeetingUser.h"

class MemberRoster {
public:
    // A member that left cut off is listed this long at most: past the viewer's own
    // patience for getting back by itself (3 min), and long enough for a pupil who
    // restarts a dead PC.
    static constexpr int64_t kKeepLeftMs = 5 * 60 * 1000;

    // How many members that left cut off are kept at most, the oldest forgotten first:
    // they hold no place in the share, but nothing may grow the list without end.
    void SetLeftLimit(size_t limit);

    // A member was admitted (user.id is its connection's id, new to the roster).
    void Join(const MeetingUser& user, const std::string& clientId, const std::string& address);
    // The relay reports its media live: it has played, and plays now.
    void MediaLive(uint32_t id);
    // The relay heard nothing from its live media for a few seconds, or hears it again.
    void MediaQuiet(uint32_t id, bool quiet);
    // The relay let its media go.
    void MediaGone(uint32_t id);
    // It asked for a new play connection: what the relay said of the old one is past.
    void NewPlay(uint32_t id);
    // Its WebSocket has been silent past the host's limit, or spoke again.
    void SocketSilent(uint32_t id, bool silent);
    // Its connection closed. It stays listed, cut off, when it was cut off then and had
    // played; one that never played holds nothing, not even a row, but leaves the row it
    // took over as it was.
    void Leave(uint32_t id, int64_t nowMs);
    // The host removed it: gone from the list at once, whatever its marks, with the row
    // it took over.
    void Remove(uint32_t id);
    // The host let it go while it was there but did not play: gone from the list at once,
    // whatever its marks; the row it took over stays as it was.
    void LetGo(uint32_t id);
    // Forgets members that left longer ago than kKeepLeftMs.
    void Expire(int64_t nowMs);
    // When the next one is due to be forgotten, -1 for none.
    int64_t NextExpiryMs() const;

    bool IsCutOff(uint32_t id) const;
    // In the order of their places; a member that left has id 0. exceptId's own row is
    // left out (a viewer's list holds the others).
    std::list<MeetingUser> Users(uint32_t exceptId = 0) const;
    // Whether what Users shows may have changed since the last call.
    bool TakeChanged();

private:
    struct Entry {
        uint64_t place = 0;
        MeetingUser user;  // id 0 once it left
        std::string clientId;
        std::string address;
        bool mediaLive = false;
        bool mediaQuiet = false;
        bool mediaGone = false;
        bool socketSilent = false;
        bool played = false;
        int64_t leftMs = -1;  // -1 while connected
        bool Left() const { return leftMs >= 0; }
        bool CutOff() const { return Left() || (mediaLive ? mediaQuiet : (mediaGone || socketSilent)); }
    };

    Entry* Find(uint32_t id);
    const Entry* Find(uint32_t id) const;
    // Changes one of its signals; notes a change of its mark.
    template <typename Change>
    void Update(uint32_t id, Change change);
    bool PlaceHeldByAnother(const Entry& entry) const;
    // Forgets the rows kept at place for members that left (entries may move).
    void DropLeftAt(uint64_t place);
    void Drop(uint32_t id, bool withKeptRow);
    void DropOldestLeftBeyondLimit();

    std::vector<Entry> entries_;
    uint64_t nextPlace_ = 1;
    size_t leftLimit_ = 64;
    bool changed_ = false;
};

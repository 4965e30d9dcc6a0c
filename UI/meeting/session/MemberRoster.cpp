/*
 * Keeps the member list as it is shown: each connection is an entry with a place number, and a
 * program that joins again takes the place of its earlier entry, so both share one row. An entry
 * that leaves cut off after having played stays as a left row until kKeepLeftMs pass, until a
 * newer connection in its place plays, or until leftLimit_ pushes it out. Updates set changed_
 * only when the shown list differs, and TakeChanged reads and clears that flag.
 */
#include "MemberRoster.h"

#include <algorithm>
#include <map>

// Lowering the limit trims the oldest left rows at once, not at the next departure.
void MemberRoster::SetLeftLimit(size_t limit) {
    leftLimit_ = limit;
    DropOldestLeftBeyondLimit();
}

void MemberRoster::Join(const MeetingUser& user, const std::string& clientId, const std::string& address) {
    Entry joined;
    joined.user = user;
    joined.user.cutOff = false;
    joined.clientId = clientId;
    joined.address = address;
    joined.place = 0;
    // With a client id, any entry with that id matches, live or left, and the first one in the
    // vector wins. Without one, only a left row without a client id that has the same name and
    // address matches. For example, client "a" left at place 3, so its rejoin gets place 3 too.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        const bool same = clientId.empty()
                              ? it->Left() && it->clientId.empty() && it->user.name == user.name && it->address == address
                              : it->clientId == clientId;
        if (!same) continue;
        // A row left behind, like a connection still held, is only hidden behind the newer
        // one of the same program: the row until the new connection has played (a rejoin
        // that fails before it plays, on a busy PC or a link that drops again, must not
        // cost the place), the connection until it closes.
        joined.place = it->place;
        break;
    }
    // A place of 0 means nothing matched, so the entry takes a fresh place and nextPlace_
    // advances.
    if (joined.place == 0) joined.place = nextPlace_++;
    entries_.push_back(std::move(joined));
    changed_ = true;
}

MemberRoster::Entry* MemberRoster::Find(uint32_t id) {
    if (id == 0) return nullptr;
    for (Entry& entry : entries_) {
        if (!entry.Left() && entry.user.id == id) return &entry;
    }
    return nullptr;
}

const MemberRoster::Entry* MemberRoster::Find(uint32_t id) const {
    return const_cast<MemberRoster*>(this)->Find(id);
}

// Media and socket changes mark the list changed only when they flip the entry's cut-off mark,
// since that mark is all of them the list shows.
template <typename Change>
void MemberRoster::Update(uint32_t id, Change change) {
    Entry* entry = Find(id);
    if (!entry) return;
    const bool before = entry->CutOff();
    change(*entry);
    if (entry->CutOff() != before) changed_ = true;
}

void MemberRoster::MediaLive(uint32_t id) {
    Update(id, [](Entry& e) {
        e.mediaLive = true;
        e.mediaQuiet = false;
        e.mediaGone = false;
        e.played = true;
    });
    // It holds its place now: a row it took over is no longer needed.
    if (const Entry* entry = Find(id)) DropLeftAt(entry->place);
}

void MemberRoster::DropLeftAt(uint64_t place) {
    const auto end = std::remove_if(entries_.begin(), entries_.end(),
                                    [place](const Entry& e) { return e.Left() && e.place == place; });
    entries_.erase(end, entries_.end());
}

void MemberRoster::MediaQuiet(uint32_t id, bool quiet) {
    Update(id, [quiet](Entry& e) {
        // Only live media can be quiet: a report about a connection since replaced is stale.
        e.mediaQuiet = quiet && e.mediaLive;
    });
}

void MemberRoster::MediaGone(uint32_t id) {
    Update(id, [](Entry& e) {
        e.mediaLive = false;
        e.mediaQuiet = false;
        e.mediaGone = true;
    });
}

// This leaves played alone, so a member that played once still counts as having played in Leave.
void MemberRoster::NewPlay(uint32_t id) {
    Update(id, [](Entry& e) {
        e.mediaLive = false;
        e.mediaQuiet = false;
        e.mediaGone = false;
    });
}

void MemberRoster::SocketSilent(uint32_t id, bool silent) {
    Update(id, [silent](Entry& e) { e.socketSilent = silent; });
}

bool MemberRoster::PlaceHeldByAnother(const Entry& entry) const {
    return std::any_of(entries_.begin(), entries_.end(), [&entry](const Entry& other) {
        return &other != &entry && !other.Left() && other.place == entry.place;
    });
}

void MemberRoster::Leave(uint32_t id, int64_t nowMs) {
    Entry* entry = Find(id);
    if (!entry) return;
    changed_ = true;
    // Only a member that played, is cut off as it leaves, and has no other live entry in its place
    // is kept as a left row. It is given id 0, a cut-off mark and a leave time. Any other member
    // is erased outright.
    if (entry->CutOff() && entry->played && !PlaceHeldByAnother(*entry)) {
        // The row it took over, if any, gives way to this newer one.
        const uint64_t place = entry->place;
        const uint32_t leaving = entry->user.id;
        DropLeftAt(place);
        // DropLeftAt erases from the vector and may move this entry, so the pointer is looked up
        // again.
        entry = Find(leaving);
        entry->leftMs = nowMs;
        entry->user.id = 0;
        entry->user.cutOff = true;
        DropOldestLeftBeyondLimit();
        return;
    }
    entries_.erase(entries_.begin() + (entry - entries_.data()));
}

void MemberRoster::Remove(uint32_t id) { Drop(id, true); }

void MemberRoster::LetGo(uint32_t id) { Drop(id, false); }

// Remove also erases the left row at its place, so nothing of it stays in the list. LetGo keeps
// that row.
void MemberRoster::Drop(uint32_t id, bool withKeptRow) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [id](const Entry& e) { return id != 0 && !e.Left() && e.user.id == id; });
    if (it == entries_.end()) return;
    const uint64_t place = it->place;
    entries_.erase(it);
    if (withKeptRow) DropLeftAt(place);
    changed_ = true;
}

// Each pass counts the left rows and erases the one with the smallest leftMs. With a limit of 2
// and rows left at 10, 20 and 30 ms, the row left at 10 ms goes.
void MemberRoster::DropOldestLeftBeyondLimit() {
    for (;;) {
        size_t left = 0;
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (!it->Left()) continue;
            ++left;
            if (oldest == entries_.end() || it->leftMs < oldest->leftMs) oldest = it;
        }
        if (left <= leftLimit_) return;
        entries_.erase(oldest);
        changed_ = true;
    }
}

void MemberRoster::Expire(int64_t nowMs) {
    const auto expired = [nowMs](const Entry& e) { return e.Left() && nowMs - e.leftMs >= kKeepLeftMs; };
    const auto end = std::remove_if(entries_.begin(), entries_.end(), expired);
    // Nothing expired, so changed_ stays as it was.
    if (end == entries_.end()) return;
    entries_.erase(end, entries_.end());
    changed_ = true;
}

// Gives the earliest time at which Expire will erase a row, or -1 when no row has left.
int64_t MemberRoster::NextExpiryMs() const {
    int64_t next = -1;
    for (const Entry& entry : entries_) {
        if (entry.Left() && (next < 0 || entry.leftMs + kKeepLeftMs < next)) next = entry.leftMs + kKeepLeftMs;
    }
    return next;
}

bool MemberRoster::IsCutOff(uint32_t id) const {
    const Entry* entry = Find(id);
    return entry && entry->CutOff();
}

std::list<MeetingUser> MemberRoster::Users(uint32_t exceptId) const {
    // One row a place: its newest connection, or the member that left it.
    std::map<uint64_t, const Entry*> shown;
    for (const Entry& entry : entries_) {
        const Entry*& row = shown[entry.place];
        if (!row || (!entry.Left() && (row->Left() || entry.user.id > row->user.id))) row = &entry;
    }
    std::list<MeetingUser> users;
    for (const auto& place : shown) {
        const Entry& entry = *place.second;
        // An exceptId of 0 leaves every row in the list.
        if (exceptId != 0 && entry.user.id == exceptId) continue;
        MeetingUser user = entry.user;
        user.cutOff = entry.CutOff();
        users.push_back(std::move(user));
    }
    return users;
}

bool MemberRoster::TakeChanged() {
    const bool changed = changed_;
    changed_ = false;
    return changed;
}

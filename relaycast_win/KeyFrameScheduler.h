// When the relay asks its publisher for a key frame, and how a viewer that needs its
// first pictures is started.
//
// A viewer is started with the group of pictures the relay holds when that group is
// young: its key frame shows at once and the few pictures after it are decoded quickly.
// An old group would make the viewer decode seconds of pictures before it is live, so
// the viewer waits for a new key frame instead, asked for on its behalf; should none
// come in time, it gets the old group after all. With no group at all it waits, and the
// request is repeated until a key frame arrives: a request that is lost, or sent before
// the publisher's video was there, is never the end of it.
//
// Requests are coalesced: after a key frame every joiner for a while is served by its
// group, so many viewers joining at once cost a key frame every freshGroupNs at most,
// not one each. A viewer that lost pictures while that group is young (its link was
// down when the key frame went out) gets the group again, it alone, once per group:
// it needs no new key frame, and one that asks again and again costs nobody else
// anything. Not thread-safe: the hub calls it under its lock. Times are monotonic ns.
#pragma once

#include <cstdint>

class KeyFrameScheduler {
public:
    struct Timing {
        // A group younger than this is replayed to a joiner.
        int64_t freshGroupNs = 1500ll * 1000 * 1000;
        // Unanswered requests are repeated this often; above the push library's own
        // window (300 ms), so that a repeat is never swallowed by it.
        int64_t requestIntervalNs = 400ll * 1000 * 1000;
        // A viewer waits this long for a new key frame before it takes an old group.
        int64_t keyFrameWaitNs = 500ll * 1000 * 1000;
        // A viewer that asks for one itself (it lost pictures) gets it only once the last
        // key frame is this old: however many ask, however often, the publisher sends at
        // most one key frame a second on their account.
        int64_t viewerRequestGapNs = 1000ll * 1000 * 1000;
    };

    enum class Start { kReplayGroup, kWait };

    KeyFrameScheduler() : KeyFrameScheduler(Timing()) {}
    explicit KeyFrameScheduler(const Timing& timing) : timing_(timing) {}

    // A key frame arrived: a new group began. Whoever waited is served by it.
    void OnKeyFrame(int64_t nowNs) {
        keyFrameNs_ = nowNs;
        haveKeyFrame_ = true;
        wanted_ = false;
        ++group_;
    }
    // Counts the key frames seen (never reset): names the group they began, for
    // ViewerLostPictures. 0: none yet.
    uint64_t Group() const { return group_; }
    // The publisher's stream is gone or restarted: no group is held any more.
    void Reset() {
        haveKeyFrame_ = false;
        wanted_ = false;
        requested_ = false;
    }

    // A viewer, live since liveSinceNs, needs its first pictures; hasGroup: a complete
    // group is held. kWait also makes a key frame wanted.
    Start StartViewer(int64_t nowNs, bool hasGroup, int64_t liveSinceNs) {
        if (hasGroup && haveKeyFrame_ && nowNs - keyFrameNs_ <= timing_.freshGroupNs) return Start::kReplayGroup;
        if (hasGroup && nowNs - liveSinceNs >= timing_.keyFrameWaitNs) return Start::kReplayGroup;
        wanted_ = true;
        return Start::kWait;
    }
    // A viewer lost pictures and asked for a key frame (ignored while the last key frame
    // is younger than viewerRequestGapNs: the viewer asks again).
    void ViewerWants(int64_t nowNs) {
        if (!haveKeyFrame_ || nowNs - keyFrameNs_ >= timing_.viewerRequestGapNs) wanted_ = true;
    }
    // A started viewer lost pictures and asked for a key frame; hasGroup: a complete group
    // is held and the viewer can take it. *replayedGroup is the viewer's own record of the
    // group it last got replayed (0: none). kReplayGroup: the held group goes to this
    // viewer again, *replayedGroup now names it. kWait: as ViewerWants.
    Start ViewerLostPictures(int64_t nowNs, bool hasGroup, uint64_t* replayedGroup) {
        if (hasGroup && haveKeyFrame_ && nowNs - keyFrameNs_ < timing_.viewerRequestGapNs &&
            *replayedGroup != group_) {
            *replayedGroup = group_;
            return Start::kReplayGroup;
        }
        ViewerWants(nowNs);
        return Start::kWait;
    }
    bool Wanted() const { return wanted_; }

    // Called when the publisher can take a request: true when one should go now (its
    // time is then recorded and the want is taken).
    bool TakeRequest(int64_t nowNs) {
        if (!wanted_) return false;
        if (requested_ && nowNs - requestNs_ < timing_.requestIntervalNs) return false;
        wanted_ = false;
        requested_ = true;
        requestNs_ = nowNs;
        return true;
    }

private:
    Timing timing_;
    bool haveKeyFrame_ = false;
    int64_t keyFrameNs_ = 0;
    uint64_t group_ = 0;
    bool wanted_ = false;
    bool requested_ = false;
    int64_t requestNs_ = 0;
};

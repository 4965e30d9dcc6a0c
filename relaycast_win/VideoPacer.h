// One viewer's video on its way out: which pictures go, and when their packets leave.
//
// A packet goes at once while it fits the budget of the relay's tick, else it waits in a
// queue of its own and goes out tick by tick; packets keep their order. A viewer whose
// link takes everything gets about 40 Mbit/s a tick: a key frame of a detailed screen
// (200 kB and more) or a late joiner's held group sent at once would overflow a receive
// buffer of the usual 208 kB. A viewer whose link is limited gets what the link takes in
// the time since the last tick, less what its sound and resent packets used.
//
// Pictures are decided whole at their first packet. While the queue holds more than half
// a second of the link's rate, pictures are left out up to the next key frame: what the
// viewer gets is late by at most that much, and never broken. A picture once taken goes
// whole (a key frame above all: one cut off would only be asked for again), and a key
// frame is taken on a queue three times as long. A held group (a joiner's start) goes
// whole, queued. What waits can be dropped at a picture's start, so that a key frame, or
// another stream's first picture, finds the link empty.
// Packets sent again (lost ones the viewer asked for) go at once on a link that takes
// everything; on a limited one they go first, within the budget, and no more than a
// little of them waits: a burst of resends at line rate overflowed a narrow link's queue
// and lost most of them again, and the viewer asks again for what did not fit.
//
// Knows no socket: packets leave through the function it was given. Not thread-safe: the
// viewer's session calls it under the hub's lock. Times are monotonic ns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class VideoPacer {
public:
    struct Limits {
        size_t bytesPerTick = 96 * 1024;
        int64_t maxTickNs = 40ll * 1000 * 1000;  // the most of a late tick a limited link makes up
        size_t maxQueuedBytes = 6 * 1024 * 1024;
        int64_t limitedBacklogNs = 500ll * 1000 * 1000;
        size_t keyFrameBacklogFactor = 3;
        size_t minBacklogBytes = 32 * 1024;
        size_t keptQueueBytes = 512 * 1024;  // room kept once used, so key frames do not allocate
        // Resends that may wait on a limited link: this long at its rate, at least minResendBytes.
        int64_t resendWaitNs = 250ll * 1000 * 1000;
        size_t minResendBytes = 8 * 1024;
    };
    // Sends one packet (plain RTP, as the viewer gets it).
    using Send = std::function<void(const uint8_t* packet, size_t size)>;

    // send: the stream's packets; resend: packets sent again (the same when not given).
    explicit VideoPacer(Send send) : VideoPacer(send, send, Limits()) {}
    VideoPacer(Send send, Send resend) : VideoPacer(std::move(send), std::move(resend), Limits()) {}
    VideoPacer(Send send, Send resend, const Limits& limits);

    // What the link takes, bytes a second; 0: everything.
    void SetRate(uint64_t bytesPerSecond);
    uint64_t Rate() const { return rate_; }

    // Whether the packet, whose picture has this RTP timestamp (a key frame when keyFrame,
    // told at its first packet), goes to the viewer. A packet left out must not be
    // given to Add.
    bool Admit(uint32_t timestamp, bool keyFrame, size_t size, int64_t nowNs);
    // A packet Admit took, as the viewer gets it: sent now, or queued.
    void Add(const uint8_t* packet, size_t size, int64_t nowNs);
    // Another use of a limited link (sound): the pictures leave room for it.
    void Charge(size_t bytes);
    // A packet sent again: now, first in line, or (false) not at all when too much of them
    // waits already.
    bool AddResend(const uint8_t* packet, size_t size);
    size_t ResendsWaiting() const { return resends_.size() - resendsSent_; }
    // The tick's budget, and what waits within it.
    void OnTick(int64_t nowNs);

    // A held group: the packets admitted from here to EndGroup go whole, queued; the
    // group starts with its key frame, so what was left out before no longer matters.
    void BeginGroup();
    void EndGroup(int64_t nowNs);
    // Pictures are left out up to the next key frame, and those that wait and have not
    // begun to leave are dropped (the viewer waits for a key frame that should find its
    // link empty). Nothing while a key frame is on its way. True when waiting packets were
    // dropped: *lastKeptSequence as for DropWaiting.
    bool DropToKeyFrame(uint16_t* lastKeptSequence);
    // Drops what waits from the first picture that has not begun to leave on. False when
    // nothing was dropped; else *lastKeptSequence is the sequence number of the last
    // packet kept (the next one sent must follow it).
    bool DropWaiting(uint16_t* lastKeptSequence);

    size_t Backlog() const { return queued_.size() - queuedSent_; }
    // How much may wait when a picture starts before pictures are left out.
    size_t BacklogLimit() const;
    bool Limited() const { return rate_ > 0; }
    // Pictures are left out up to the next key frame.
    bool Dropping() const { return dropping_; }
    // A key frame is on its way: waiting, being taken, or its last packet left less than
    // windowNs ago.
    bool KeyFrameUnderWay(int64_t nowNs, int64_t windowNs) const;
    // Whether a held group of that many bytes fits on top of what waits.
    bool HasRoomFor(size_t bytes) const { return Backlog() + bytes <= limits_.maxQueuedBytes; }
    // No picture is half taken: the stream may change here without leaving one unfinished.
    bool BetweenPictures() const { return !inPicture_ || pictureComplete_ || !pictureAdmitted_; }

private:
    enum Flags : uint8_t { kPictureStart = 1, kKeyFrameEnd = 2 };
    static constexpr size_t kEntryHeader = 3;  // size (2 bytes), flags

    void SendQueued(int64_t nowNs);
    void Sent(const uint8_t* packet, size_t size, uint8_t flags, int64_t nowNs);

    Send send_;
    Send resend_;
    Limits limits_;
    // Resends waiting (entries of a 2-byte size and the packet), how far they have gone.
    std::vector<uint8_t> resends_;
    size_t resendsSent_ = 0;
    uint64_t rate_ = 0;
    // Packets waiting (entries of kEntryHeader and the packet), how far they have gone,
    // and how many bytes may still go in this tick (below zero: what the last packet
    // overdrew). Holding: a group is being queued.
    std::vector<uint8_t> queued_;
    size_t queuedSent_ = 0;
    int64_t budget_;
    int64_t tickNs_ = 0;
    bool holding_ = false;
    // The picture being taken (its RTP timestamp as the publisher sent it), whether it
    // goes out, whether it is a key frame, and whether its first packet is still to come.
    bool inPicture_ = false;
    uint32_t pictureTimestamp_ = 0;
    bool pictureAdmitted_ = true;
    bool pictureIsKeyFrame_ = false;
    bool pictureStartPending_ = false;
    bool pictureComplete_ = false;  // its last packet (the marker) was taken
    bool dropping_ = false;
    // Key frames queued and not yet gone whole, and when the last one's last packet left.
    int keyFramesWaiting_ = 0;
    int64_t keyFrameLeftNs_ = 0;
    uint16_t lastSentSequence_ = 0;
    bool anySent_ = false;
};

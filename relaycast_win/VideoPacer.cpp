#include "VideoPacer.h"

#include <algorithm>
#include <cstring>

namespace {

bool Marker(const uint8_t* packet, size_t size) { return size >= 2 && (packet[1] & 0x80) != 0; }
uint16_t Sequence(const uint8_t* packet) { return static_cast<uint16_t>((packet[2] << 8) | packet[3]); }

}  // namespace

VideoPacer::VideoPacer(Send send, Send resend, const Limits& limits)
    : send_(std::move(send)),
      resend_(std::move(resend)),
      limits_(limits),
      budget_(static_cast<int64_t>(limits.bytesPerTick)) {}

bool VideoPacer::AddResend(const uint8_t* packet, size_t size) {
    if (size == 0 || size > 0xffff) return false;
    if (!Limited()) {
        resend_(packet, size);
        return true;
    }
    if (ResendsWaiting() == 0 && static_cast<int64_t>(size) <= budget_) {
        budget_ -= static_cast<int64_t>(size);
        resend_(packet, size);
        return true;
    }
    const size_t room = std::max<size_t>(limits_.minResendBytes,
                                         rate_ * static_cast<uint64_t>(limits_.resendWaitNs) / 1000000000ull);
    if (ResendsWaiting() + size + 2 > room) return false;
    resends_.push_back(static_cast<uint8_t>(size >> 8));
    resends_.push_back(static_cast<uint8_t>(size));
    resends_.insert(resends_.end(), packet, packet + size);
    return true;
}

void VideoPacer::SetRate(uint64_t bytesPerSecond) {
    rate_ = bytesPerSecond;
    // What was left of a tick of the whole stream's budget is not the limited link's.
    if (Limited())
        budget_ = std::min(budget_, static_cast<int64_t>(rate_ * static_cast<uint64_t>(limits_.maxTickNs) / 1000000000ull));
}

size_t VideoPacer::BacklogLimit() const {
    if (!Limited()) return limits_.maxQueuedBytes;
    const uint64_t limit = rate_ * static_cast<uint64_t>(limits_.limitedBacklogNs) / 1000000000ull;
    return std::max<size_t>(limits_.minBacklogBytes, std::min<uint64_t>(limit, limits_.maxQueuedBytes));
}

bool VideoPacer::Admit(uint32_t timestamp, bool keyFrame, size_t size, int64_t) {
    if (!inPicture_ || timestamp != pictureTimestamp_) {
        inPicture_ = true;
        pictureTimestamp_ = timestamp;
        pictureIsKeyFrame_ = keyFrame;
        pictureComplete_ = false;
        pictureStartPending_ = true;
        const size_t limit = BacklogLimit();
        const bool roomy =
            Backlog() <= (keyFrame ? std::min(limit * limits_.keyFrameBacklogFactor, limits_.maxQueuedBytes) : limit);
        if (holding_) {
            pictureAdmitted_ = true;
        } else if (dropping_) {
            // Nothing after a left-out picture decodes until a key frame.
            pictureAdmitted_ = keyFrame && roomy;
            if (pictureAdmitted_) dropping_ = false;
        } else {
            pictureAdmitted_ = roomy;
            if (!roomy) dropping_ = true;
        }
    }
    if (!pictureAdmitted_) return false;
    // Only a queue past all bounds cuts a picture off (its rest would never leave).
    if (!holding_ && Backlog() > 0 && Backlog() + size + kEntryHeader > limits_.maxQueuedBytes) {
        pictureAdmitted_ = false;
        dropping_ = true;
        return false;
    }
    return true;
}

void VideoPacer::Add(const uint8_t* packet, size_t size, int64_t nowNs) {
    if (size < 12 || size > 0xffff) return;
    uint8_t flags = pictureStartPending_ ? kPictureStart : 0;
    pictureStartPending_ = false;
    const bool last = Marker(packet, size);
    if (last) pictureComplete_ = true;
    if (last && pictureIsKeyFrame_) flags |= kKeyFrameEnd;
    // Packets keep their order: once one waits, the ones after it wait too (and resends
    // waiting go first).
    if (!holding_ && Backlog() == 0 && ResendsWaiting() == 0 && static_cast<int64_t>(size) <= budget_) {
        budget_ -= static_cast<int64_t>(size);
        Sent(packet, size, flags, nowNs);
        return;
    }
    if (flags & kKeyFrameEnd) ++keyFramesWaiting_;
    queued_.push_back(static_cast<uint8_t>(size >> 8));
    queued_.push_back(static_cast<uint8_t>(size));
    queued_.push_back(flags);
    queued_.insert(queued_.end(), packet, packet + size);
}

void VideoPacer::Sent(const uint8_t* packet, size_t size, uint8_t flags, int64_t nowNs) {
    lastSentSequence_ = Sequence(packet);
    anySent_ = true;
    if (flags & kKeyFrameEnd) keyFrameLeftNs_ = nowNs;
    send_(packet, size);
}

void VideoPacer::Charge(size_t bytes) {
    if (Limited()) budget_ -= static_cast<int64_t>(bytes);
}

void VideoPacer::OnTick(int64_t nowNs) {
    int64_t allowance = static_cast<int64_t>(limits_.bytesPerTick);
    if (Limited()) {
        const int64_t elapsed = std::min(std::max<int64_t>(nowNs - tickNs_, 0), limits_.maxTickNs);
        allowance = static_cast<int64_t>(rate_ * static_cast<uint64_t>(elapsed) / 1000000000ull);
    }
    tickNs_ = nowNs;
    // A deficit the last packet left is carried over, an unused budget is not.
    budget_ = std::min(budget_ + allowance, allowance);
    SendQueued(nowNs);
}

void VideoPacer::SendQueued(int64_t nowNs) {
    while (resendsSent_ + 2 <= resends_.size() && budget_ > 0) {
        const uint8_t* entry = resends_.data() + resendsSent_;
        const size_t size = (static_cast<size_t>(entry[0]) << 8) | entry[1];
        resendsSent_ += 2 + size;
        budget_ -= static_cast<int64_t>(size);
        resend_(entry + 2, size);
    }
    if (resendsSent_ >= resends_.size()) {
        resends_.clear();
        resendsSent_ = 0;
    }
    while (queuedSent_ + kEntryHeader <= queued_.size() && budget_ > 0) {
        const uint8_t* entry = queued_.data() + queuedSent_;
        const size_t size = (static_cast<size_t>(entry[0]) << 8) | entry[1];
        const uint8_t flags = entry[2];
        queuedSent_ += kEntryHeader + size;
        budget_ -= static_cast<int64_t>(size);
        if (flags & kKeyFrameEnd) --keyFramesWaiting_;
        Sent(entry + kEntryHeader, size, flags, nowNs);
    }
    if (queuedSent_ >= queued_.size() && queuedSent_ > 0) {
        queued_.clear();
        queuedSent_ = 0;
        if (queued_.capacity() > limits_.keptQueueBytes) {
            std::vector<uint8_t>().swap(queued_);
            queued_.reserve(limits_.keptQueueBytes);
        }
    }
}

void VideoPacer::BeginGroup() {
    holding_ = true;
    dropping_ = false;
    // The group's first packet starts a picture of its own, whatever its timestamp.
    inPicture_ = false;
}

void VideoPacer::EndGroup(int64_t nowNs) {
    // The key frame goes out at once (as far as the budget goes); the rest follows tick
    // by tick.
    holding_ = false;
    SendQueued(nowNs);
}

bool VideoPacer::DropToKeyFrame(uint16_t* lastKeptSequence) {
    if (keyFramesWaiting_ > 0 || (inPicture_ && pictureAdmitted_ && pictureIsKeyFrame_ && !pictureComplete_))
        return false;
    dropping_ = true;
    return DropWaiting(lastKeptSequence);
}

bool VideoPacer::DropWaiting(uint16_t* lastKeptSequence) {
    // The first picture that has not begun to leave: the entry under way may be the
    // middle of one, which goes whole.
    size_t at = queuedSent_;
    while (at + kEntryHeader <= queued_.size() && !(queued_[at + 2] & kPictureStart))
        at += kEntryHeader + ((static_cast<size_t>(queued_[at]) << 8) | queued_[at + 1]);
    if (at + kEntryHeader > queued_.size()) return false;
    *lastKeptSequence = static_cast<uint16_t>(Sequence(queued_.data() + at + kEntryHeader) - 1);
    for (size_t e = at; e + kEntryHeader <= queued_.size();) {
        if (queued_[e + 2] & kKeyFrameEnd) --keyFramesWaiting_;
        e += kEntryHeader + ((static_cast<size_t>(queued_[e]) << 8) | queued_[e + 1]);
    }
    queued_.resize(at);
    // The pictures after a dropped one cannot be decoded, nor can the rest of the picture
    // being taken when its start was dropped.
    dropping_ = true;
    if (inPicture_ && !pictureStartPending_ && !pictureComplete_) pictureAdmitted_ = false;
    if (queuedSent_ >= queued_.size()) {
        queued_.clear();
        queuedSent_ = 0;
    }
    return true;
}

bool VideoPacer::KeyFrameUnderWay(int64_t nowNs, int64_t windowNs) const {
    if (keyFramesWaiting_ > 0) return true;
    if (inPicture_ && pictureAdmitted_ && pictureIsKeyFrame_ && !pictureComplete_) return true;
    return keyFrameLeftNs_ != 0 && nowNs - keyFrameLeftNs_ < windowNs;
}

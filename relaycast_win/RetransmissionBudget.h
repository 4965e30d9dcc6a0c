// How much one viewer may have sent again (lost packets it asked for) on top of its
// stream: a share of what its own stream carries, measured over the last second, with a
// little room for one burst of losses. A viewer that asks for more than it can have lost
// (a request flood, whatever its receiver reports claim) costs at most that share; what
// does not fit is better served by a key frame. Not thread-safe: the viewer's session
// uses it under the hub's lock. Times are monotonic ns.
#pragma once

#include <cstddef>
#include <cstdint>

class RetransmissionBudget {
public:
    struct Limits {
        // Share of the stream's own rate that may go out again: a link that loses a
        // tenth at random (WiFi) has its losses, and the losses of what was sent again,
        // mended with room to spare.
        double share = 0.2;
        // A still screen's stream is tiny; its rare losses still get their packets.
        uint64_t floorBytesPerSecond = 16000;
        // Room for one burst: this much of the stream's rate at once, and never less
        // than minBurstBytes (a few full packets). A WiFi blip of a few hundred ms (up to
        // the second after which a viewer starts again from a key frame) is mended whole
        // when the link returns; with room for 400 ms, a 300 ms blip (half a second and
        // more from the viewer's side) left a third of its packets to the share, which
        // came too late, and a key frame was asked for every time.
        int64_t burstNs = 1000ll * 1000 * 1000;
        size_t minBurstBytes = 16 * 1200;
    };

    RetransmissionBudget() : RetransmissionBudget(Limits()) {}
    explicit RetransmissionBudget(const Limits& limits);

    // Original video as it leaves for the viewer: its rate sets the budget.
    void OnStreamSent(int64_t nowNs, size_t bytes);
    // True, and the bytes are charged, when a retransmission of that size fits now.
    bool TrySpend(int64_t nowNs, size_t bytes);
    // The stream's bytes over the last second.
    uint64_t StreamBytesPerSecond(int64_t nowNs);

private:
    static constexpr int kSlots = 10;
    static constexpr int64_t kSlotNs = 100ll * 1000 * 1000;

    void Advance(int64_t nowNs);
    void Refill(int64_t nowNs);

    Limits limits_;
    uint64_t slots_[kSlots] = {};
    int64_t slotIndex_ = -1;  // nowNs / kSlotNs of the newest slot
    double tokens_ = 0;
    int64_t refilledNs_ = 0;
    bool started_ = false;
};

// What one viewer's link takes, learnt from the loss its reception reports show. On a
// LAN the link takes everything and the viewer is not limited. Once two reports in a row
// show heavy loss (more than a tenth of the packets: the link is full, not merely
// lossy), the viewer is limited to what got through, a little less; reports with hardly
// any loss raise the limit again step by step, and a limit far above what the stream
// carries (all of it, also what was left out for this viewer) is lifted. The thresholds are those a standard WebRTC sender's loss-based rate
// control uses. One report of heavy loss alone (a short burst, the report just after an
// outage) changes nothing.
// Not thread-safe: the viewer's session uses it under the hub's lock. Times are
// monotonic ns, rates bytes per second.
#pragma once

#include <cstddef>
#include <cstdint>

class ViewerLinkRate {
public:
    struct Tuning {
        double heavyLoss = 0.10;
        double lightLoss = 0.02;
        // The new limit under heavy loss: this share of what got through, well below it so
        // that the link's queue drains.
        double backOff = 0.85;
        // Per second of reports with light loss: the limit grows by this share, at least by
        // minStep (a standard sender grows its rate by 8 % a second).
        double growth = 0.08;
        uint64_t minStepBytesPerSecond = 8000;
        // Never limited below this (a key frame must still get through in seconds).
        uint64_t floorBytesPerSecond = 32000;
        // A limit this many times what the stream carried over the report's interval is
        // lifted.
        double liftFactor = 2.0;
        // Reports further apart than this are not compared (the viewer was silent).
        int64_t maxIntervalNs = 5000ll * 1000 * 1000;
    };

    ViewerLinkRate() : ViewerLinkRate(Tuning()) {}
    explicit ViewerLinkRate(const Tuning& tuning) : tuning_(tuning) {}

    // Every byte of media that leaves for the viewer (video, sent-again video, sound).
    void OnSent(size_t bytes) { sentSinceReport_ += bytes; }
    // Every byte of the stream as it comes for the viewer, sent or left out.
    void OnStream(size_t bytes) { streamSinceReport_ += bytes; }
    // A reception report about the video stream: the share lost since the last one
    // (in 1/256).
    void OnReport(int64_t nowNs, uint8_t fractionLost);

    bool Limited() const { return limited_; }
    uint64_t BytesPerSecond() const { return rate_; }

private:
    Tuning tuning_;
    bool haveReport_ = false;
    int64_t reportNs_ = 0;
    uint64_t sentSinceReport_ = 0;
    uint64_t streamSinceReport_ = 0;
    int heavyReports_ = 0;
    bool limited_ = false;
    uint64_t rate_ = 0;
};

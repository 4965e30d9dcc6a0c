// Which size the low-rate encoding carries. A weak link's few hundred kbit/s spread over
// a whole screen of moving pictures blur to nothing, so while the screen moves the
// low-rate encoding is made smaller; but a screen that stands still (a slide, a page of
// text) costs few bits once its detail has come through, and text of a dozen pixels is
// unreadable made smaller: once the screen has been still for stillNs the whole picture
// goes out instead, refined over the next seconds. Resolution is preferred over motion:
// a change now and then (a new slide, a blinking caret) keeps the whole picture, and only
// motion that lasts (motionPictures changed pictures within motionWindowNs: scrolling, a
// video, a dragged window) makes it smaller again, until the screen is still again.
//
// Times are monotonic ns; one thread (the encode thread) uses it.
#pragma once

#include <cstdint>

class LowLayerSize {
public:
    struct Timing {
        int64_t stillNs = 400ll * 1000 * 1000;
        int64_t motionWindowNs = 1000ll * 1000 * 1000;
        int motionPictures = 4;
    };
    static constexpr int kMaxMotionPictures = 16;

    LowLayerSize() : LowLayerSize(Timing()) {}
    explicit LowLayerSize(const Timing& timing) : timing_(timing) {
        if (timing_.motionPictures < 2) timing_.motionPictures = 2;
        if (timing_.motionPictures > kMaxMotionPictures) timing_.motionPictures = kMaxMotionPictures;
    }

    // A changed picture was captured at nowNs.
    void OnChange(int64_t nowNs) {
        changes_[next_] = nowNs;
        next_ = (next_ + 1) % timing_.motionPictures;
        if (count_ < timing_.motionPictures) ++count_;
        lastChangeNs_ = nowNs;
        anyChange_ = true;
        // The oldest of the last motionPictures changes is the slot written next.
        if (whole_ && count_ == timing_.motionPictures && nowNs - changes_[next_] <= timing_.motionWindowNs)
            whole_ = false;
    }

    // Whether the whole picture goes out at nowNs. A screen that never changed (or not
    // since Reset) is still.
    bool Whole(int64_t nowNs) {
        if (!whole_ && (!anyChange_ || nowNs - lastChangeNs_ >= timing_.stillNs)) {
            // Motion is counted from here on: the motion that just ended is over.
            whole_ = true;
            count_ = 0;
            next_ = 0;
        }
        return whole_;
    }

    // When Whole may turn true by time alone; -1 when it is true already or waits for
    // nothing (it turns false only at a change).
    int64_t StillAtNs() const { return whole_ || !anyChange_ ? -1 : lastChangeNs_ + timing_.stillNs; }

    // Forgets the screen's past (a new low-rate stream), the last change's time aside:
    // a screen that changed just now is not yet still.
    void Reset() {
        whole_ = false;
        count_ = 0;
        next_ = 0;
    }

private:
    Timing timing_;
    bool whole_ = false;
    bool anyChange_ = false;
    int64_t lastChangeNs_ = 0;
    // The times of the last motionPictures changes, a ring; next_ is the oldest once full.
    int64_t changes_[kMaxMotionPictures] = {};
    int count_ = 0;
    int next_ = 0;
};

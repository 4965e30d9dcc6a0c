// Whether the disk a recording goes to holds enough for it: at the start, the free space
// against about ten minutes at the rate the recording is expected to write; while it
// runs, against about two minutes at the rate it writes, said once. Arithmetic only: the
// recorder feeds it what it measured.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

class RecordSpaceWatch {
public:
    static constexpr int64_t kStartWarnSeconds = 600;
    static constexpr int64_t kRunningWarnSeconds = 120;
    // The rate written is the higher of the whole recording's and that of its last ten
    // seconds: a still screen writes little, a film played later much more.
    static constexpr int64_t kRateWindowUs = 10000000;
    // Until the recording has run this long, the expected rate stands in for the
    // measured one, which a first key picture makes too high and a still start too low.
    static constexpr int64_t kFirstMeasureUs = 5000000;

    explicit RecordSpaceWatch(int64_t expectedBytesPerSecond) : expected_(expectedBytesPerSecond) {}

    // The seconds freeBytes hold at the expected rate, when fewer than kStartWarnSeconds;
    // -1 otherwise (or when the free space is unknown, freeBytes < 0). Fewer than
    // kRunningWarnSeconds said here are not said again while the recording runs.
    int64_t AtStart(int64_t freeBytes, int64_t nowUs);
    // While the recording runs: the file holds writtenBytes at nowUs. The seconds
    // freeBytes hold at the rate it writes, the first time they are fewer than
    // kRunningWarnSeconds; -1 otherwise.
    int64_t WhileRecording(int64_t freeBytes, int64_t writtenBytes, int64_t nowUs);

private:
    int64_t SecondsHeld(int64_t freeBytes, int64_t bytesPerSecond) const;

    const int64_t expected_;
    int64_t startUs_ = -1;
    bool warned_ = false;
    // (time, bytes written) of the checks within the last kRateWindowUs.
    std::deque<std::pair<int64_t, int64_t>> samples_;
};

// Sound against picture as a pupil gets them: on the host's screen a flash and on its
// sound a beep at the same moment, and when each reaches the pupil. The flash is an
// override-redirect window over part of the shared rectangle turning white; the beep a
// 1 kHz tone played into the default PulseAudio sink (the one the host shares). The
// pupil's viewer plays into a null sink of its own (PULSE_SINK), and the beep's onset is
// read from that sink's monitor as it is played, the same way as at the host, so that
// the monitor's own latency falls out; the flash's arrival is the viewer probe's
// "flash" event (--flashes), when the picture is shown. All times are ms on the
// monotonic clock, which every namespace shares.
//
// A test or benchmark that includes this links libpulse-simple and X11 and finds
// OverlayWindow.h (tests/e2e); parec and pactl come from pulseaudio-utils.
#pragma once

#include <X11/Xlib.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OverlayWindow.h"
#include "TimeUtil.h"

namespace qjtest {

// Onsets of a loud sound after at least 200 ms of quiet in a PulseAudio source (a sink's
// monitor), read by parec, ms on the monotonic clock.
class SoundOnsets {
public:
    SoundOnsets() = default;
    ~SoundOnsets() { Stop(); }
    SoundOnsets(const SoundOnsets&) = delete;
    SoundOnsets& operator=(const SoundOnsets&) = delete;

    bool Start(const std::string& source) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execlp("parec", "parec", "-d", source.c_str(), "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                   "--latency-msec=10", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return false;
        }
        fd_ = fds[0];
        thread_ = std::thread([this] { Read(); });
        return true;
    }

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    std::vector<int64_t> OnsetsMs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return onsets_;
    }

private:
    static constexpr int kRate = 48000;
    static constexpr int kWindow = 240;       // 5 ms
    static constexpr int kLoud = 2000;        // mean magnitude of a window (the beep's is ~10,000)
    static constexpr int kQuiet = kRate / 5;  // samples of quiet before an onset

    void Read() {
        unsigned char bytes[4096];
        size_t carry = 0;
        int64_t total = 0, windowStart = 0, windowSum = 0, quiet = kQuiet;
        int fill = 0;
        for (;;) {
            const ssize_t n = read(fd_, bytes + carry, sizeof bytes - carry);
            if (n <= 0) break;
            const int64_t nowNs = NowNs();
            const size_t have = carry + static_cast<size_t>(n);
            const int64_t count = static_cast<int64_t>(have / 2);
            const int64_t end = total + count;  // the sample read last ends now
            for (int64_t i = 0; i < count; ++i) {
                const int16_t s = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
                windowSum += std::abs(static_cast<int>(s));
                if (++fill < kWindow) continue;
                if (windowSum / kWindow > kLoud) {
                    if (quiet >= kQuiet) {
                        const int64_t atNs = nowNs - (end - windowStart) * 1000000000ll / kRate;
                        std::lock_guard<std::mutex> lock(mutex_);
                        onsets_.push_back(atNs / 1000000);
                    }
                    quiet = 0;
                } else {
                    quiet += kWindow;
                }
                fill = 0;
                windowSum = 0;
                windowStart = total + i + 1;
            }
            total = end;
            carry = have % 2;
            if (carry) bytes[0] = bytes[have - 1];
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<int64_t> onsets_;
};

// A null sink for the pupil's sound (its viewer started with PULSE_SINK=Name()), removed
// again on destruction; the default sink stays the one the host shares.
class PupilSink {
public:
    explicit PupilSink(std::string name) : name_(std::move(name)) {
        const std::string before = Run("pactl get-default-sink");
        const std::string index = Run("pactl load-module module-null-sink sink_name=" + name_);
        module_ = std::atoi(index.c_str());
        if (!before.empty()) Run("pactl set-default-sink " + before);
    }
    ~PupilSink() {
        if (module_ > 0) Run("pactl unload-module " + std::to_string(module_));
    }
    PupilSink(const PupilSink&) = delete;
    PupilSink& operator=(const PupilSink&) = delete;

    bool Loaded() const { return module_ > 0; }
    const std::string& Name() const { return name_; }

private:
    // Only fixed names of ours go into these commands.
    static std::string Run(const std::string& command) {
        std::string out;
        if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
            char line[256];
            while (fgets(line, sizeof line, pipe)) out += line;
            pclose(pipe);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    std::string name_;
    int module_ = 0;
};

// Every periodMs: a white flash of 300 ms on a dark window, and a beep of 200 ms put into
// the default sink at the moment the flash is on the screen.
class FlashBeep {
public:
    FlashBeep(int x, int y, int width, int height, int periodMs)
        : x_(x), y_(y), width_(width), height_(height), periodMs_(periodMs) {}
    ~FlashBeep() { Stop(); }
    FlashBeep(const FlashBeep&) = delete;
    FlashBeep& operator=(const FlashBeep&) = delete;

    bool Start() {
        const pa_sample_spec spec = {PA_SAMPLE_S16LE, 48000, 1};
        // A short queue: the beep is played soon after it is written (its onset is read
        // at the sink's monitor anyway).
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = 48000 * 2 * 30 / 1000;
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        int error = 0;
        stream_ = pa_simple_new(nullptr, "qj lip sync", PA_STREAM_PLAYBACK, nullptr, "beep", &spec, nullptr, &attr, &error);
        if (!stream_ || !overlay_.Open(x_, y_, width_, height_)) return false;
        Fill(0x000000);
        overlay_.MapRaised();
        XSync(overlay_.display(), False);
        running_ = true;
        sound_ = std::thread([this] { Sound(); });
        picture_ = std::thread([this] { Flash(); });
        return true;
    }

    void Stop() {
        running_ = false;
        if (picture_.joinable()) picture_.join();
        if (sound_.joinable()) sound_.join();
        if (stream_) {
            pa_simple_free(stream_);
            stream_ = nullptr;
        }
        if (overlay_.display()) overlay_.Close();
    }

    // When each flash was on the screen.
    std::vector<int64_t> FlashesMs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return flashes_;
    }

private:
    void Fill(unsigned long colour) {
        XSetForeground(overlay_.display(), overlay_.gc(), colour);
        XFillRectangle(overlay_.display(), overlay_.window(), overlay_.gc(), 0, 0, width_, height_);
        XSync(overlay_.display(), False);
    }

    // Scenario time, not a wait for a condition: the flashes come at a steady pace.
    bool Until(std::chrono::steady_clock::time_point at) {
        while (running_ && std::chrono::steady_clock::now() < at)
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                at - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
        return running_;
    }

    void Flash() {
        auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs_);
        while (Until(next)) {
            Fill(0xffffff);
            beepLeft_ = 48000 / 5;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                flashes_.push_back(NowMs());
            }
            if (!Until(next + std::chrono::milliseconds(300))) break;
            Fill(0x000000);
            next += std::chrono::milliseconds(periodMs_);
        }
    }

    void Sound() {
        constexpr double kPi = 3.14159265358979323846;
        std::vector<int16_t> chunk(480);
        long phase = 0;
        while (running_) {
            for (int16_t& s : chunk) {
                if (beepLeft_.load() > 0) {
                    beepLeft_.fetch_sub(1);
                    s = static_cast<int16_t>(16000 * std::sin(2 * kPi * 1000.0 * phase++ / 48000.0));
                } else {
                    s = 0;
                }
            }
            int error = 0;
            if (pa_simple_write(stream_, chunk.data(), chunk.size() * sizeof(int16_t), &error) < 0) break;
        }
    }

    int x_, y_, width_, height_, periodMs_;
    e2e::OverlayWindow overlay_;
    pa_simple* stream_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<int> beepLeft_{0};
    std::thread sound_;
    std::thread picture_;
    mutable std::mutex mutex_;
    std::vector<int64_t> flashes_;
};

// What one session showed: for each flash seen and beep heard, how far the sound came
// behind the picture (ms, negative: ahead), beyond what it was at the host; and how long
// after the host each took.
struct LipSyncFigures {
    std::vector<int> offsetsMs;
    std::vector<int> pictureDelaysMs;
    std::vector<int> soundDelaysMs;
    int flashes = 0;

    static int Median(std::vector<int> v) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    int Worst() const {
        int worst = 0;
        for (int o : offsetsMs)
            if (std::abs(o) > std::abs(worst)) worst = o;
        return worst;
    }
    std::string Text() const {
        std::string list;
        for (int o : offsetsMs) list += (list.empty() ? "" : " ") + std::to_string(o);
        char text[256];
        std::snprintf(text, sizeof text, "%zu/%d flashes matched, sound behind picture median %d ms (worst %d) [%s], picture %d ms, sound %d ms after the host",
                      offsetsMs.size(), flashes, Median(offsetsMs), Worst(), list.c_str(), Median(pictureDelaysMs),
                      Median(soundDelaysMs));
        return text;
    }
};

// Pairs each flash painted at the host with its beep at the host, and with the first
// flash shown and beep heard at the pupil after them (within 2 s).
inline LipSyncFigures MatchLipSync(const std::vector<int64_t>& painted, const std::vector<int64_t>& hostBeeps,
                                   const std::vector<int64_t>& shown, const std::vector<int64_t>& heard) {
    auto first = [](const std::vector<int64_t>& times, int64_t from, int64_t to) -> int64_t {
        for (int64_t t : times)
            if (t >= from && t <= to) return t;
        return -1;
    };
    LipSyncFigures figures;
    for (int64_t flash : painted) {
        ++figures.flashes;
        const int64_t beep = first(hostBeeps, flash - 200, flash + 800);
        const int64_t seen = first(shown, flash, flash + 2000);
        const int64_t heardAt = beep < 0 ? -1 : first(heard, beep, beep + 2000);
        if (beep < 0 || seen < 0 || heardAt < 0) continue;
        figures.offsetsMs.push_back(static_cast<int>((heardAt - seen) - (beep - flash)));
        figures.pictureDelaysMs.push_back(static_cast<int>(seen - flash));
        figures.soundDelaysMs.push_back(static_cast<int>(heardAt - beep));
    }
    return figures;
}

}  // namespace qjtest

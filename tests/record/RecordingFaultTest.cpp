// A recording whose file cannot be written any more - the disk filled, the save folder
// was removed - stops at once and says so: never "completed", its encoders gone, and
// what reached the disk plays. A disk that runs low is said before it is full.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "RecordingHost.h"
#include "SanitizerRuntime.h"
#include "WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

bool IsRecordEvent(const QJsonObject& event, const char* state) {
    return event.value("event").toString() == "record" && event.value("state").toString() == state;
}

// The recorder's encoder threads the probe still runs.
int EncoderThreads(pid_t pid) {
    int count = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            count += name.rfind("qj-rec-", 0) == 0;
        }
        closedir(dir);
    }
    return count;
}

// Watches a disk that only the recording writes to for the moment it fills: the first
// write to the save folder after which the disk has no room left, or has room again
// (the recorder gave back what a write that failed half way took), seen as that write
// happens. A write of a whole fragment may also fail with a few pages still free and
// nothing written; then the last write that went through (the last time the free space
// shrank, to less than a fragment) stands for the moment, which is never later than the
// failing write.
class DiskWatch {
public:
    explicit DiskWatch(std::string folder)
        : folder_(std::move(folder)),
          changes_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          stop_(eventfd(0, EFD_CLOEXEC)) {
        watching_ = changes_ >= 0 && stop_ >= 0 &&
                    inotify_add_watch(changes_, folder_.c_str(),
                                      IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_CLOSE_WRITE) >= 0;
        if (watching_) thread_ = std::thread([this] { Run(); });
    }
    ~DiskWatch() {
        const uint64_t one = 1;
        if (stop_ >= 0) (void)!write(stop_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        if (changes_ >= 0) close(changes_);
        if (stop_ >= 0) close(stop_);
    }
    // Whether the folder's writes can be watched at all.
    bool Watching() const { return watching_; }
    bool Filled(Clock::time_point* when) {
        std::lock_guard<std::mutex> guard(lock_);
        if (filled_) {
            *when = filledAt_;
            return true;
        }
        // A quarter second of this test's stream takes some 64 pages.
        if (lastFree_ < 64) {
            *when = lastShrankAt_;
            return true;
        }
        return false;
    }

private:
    void Run() {
        unsigned long long before = ~0ULL;
        if (Look(&before)) return;
        for (;;) {
            // Woken by each write to the folder (or by the test's end), not by a clock.
            pollfd fds[2] = {{changes_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            char events[4096];
            while (read(changes_, events, sizeof events) > 0) {
            }
            if (Look(&before)) return;
        }
    }

    // True once the disk has filled.
    bool Look(unsigned long long* before) {
        struct statvfs disk {};
        if (statvfs(folder_.c_str(), &disk) != 0) return false;
        const unsigned long long free = disk.f_bavail;
        std::lock_guard<std::mutex> guard(lock_);
        if (free == 0 || free > *before) {
            filled_ = true;
            filledAt_ = Clock::now();
            return true;
        }
        if (free < *before) {
            lastFree_ = free;
            lastShrankAt_ = Clock::now();
        }
        *before = free;
        return false;
    }

    const std::string folder_;
    const int changes_;
    const int stop_;
    bool watching_ = false;
    std::mutex lock_;
    bool filled_ = false;
    Clock::time_point filledAt_;
    unsigned long long lastFree_ = ~0ULL;
    Clock::time_point lastShrankAt_;
    std::thread thread_;
};

TEST(RecordingFault, AFullDiskStopsTheRecordingAtOnceAndWhatWasWrittenPlays) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test environment (scripts/with-test-env)";
    if (!recordtest::RecordingHost::CanMountPrivateDisk())
        GTEST_SKIP() << "this machine lets no test mount a tmpfs in a mount namespace of its own (unshare -m)";
    recordtest::RecordingHost host;
    recordtest::RecordingHost::Options options;
    options.privateDiskSize = "2m";
    const std::string failure = host.Start(640, 360, options);
    ASSERT_TRUE(failure.empty()) << failure;
    DiskWatch disk(host.Seen(host.Folder()));
    ASSERT_TRUE(disk.Watching()) << "cannot watch the writes to " << host.Seen(host.Folder());
    const std::string file = host.StartRecording();
    const Clock::time_point started = Clock::now();
    ASSERT_FALSE(file.empty()) << "the recording did not start";

    // Two megabytes hold seconds: the start says so.
    const QJsonObject low = host.Probe().WaitEvent([](const QJsonObject& e) { return IsRecordEvent(e, "space_low"); },
                                                   10000);
    EXPECT_FALSE(low.isEmpty()) << "no warning that the disk holds little";
    if (!low.isEmpty()) {
        EXPECT_LT(low.value("seconds_left").toDouble(), 60);
    }

    const QJsonObject failed =
        host.Probe().WaitEvent([](const QJsonObject& e) { return IsRecordEvent(e, "failed"); }, 60000);
    const Clock::time_point reported = Clock::now();
    ASSERT_FALSE(failed.isEmpty()) << "no failure reported for a full disk";
    Clock::time_point filledAt;
    ASSERT_TRUE(disk.Filled(&filledAt)) << "the disk never filled";
    const double reportSeconds = SecondsBetween(filledAt, reported);
    std::printf("the disk filled %.1f s into the recording; the failure came %.3f s later\n",
                SecondsBetween(started, filledAt), reportSeconds);
    EXPECT_LT(reportSeconds, 1.0 * qjtest::kSanitizerTimeScale) << "the failure must be reported at once";
    EXPECT_EQ(failed.value("error").toString(), QStringLiteral("磁盘空间不足，录制已停止"));
    EXPECT_EQ(failed.value("path").toString().toStdString(), file);
    const double savedSeconds = failed.value("saved_ms").toDouble() / 1000;
    EXPECT_GT(savedSeconds, 0.5) << "the length saved";

    // The encoders stop with the recording; a stop asked for later completes nothing.
    EXPECT_TRUE(qjtest::WaitUntil([&] { return EncoderThreads(host.Probe().Pid()) == 0; }, 5000))
        << "the encoders go on after the failure";
    host.Probe().Command({{"cmd", "record_stop"}});
    EXPECT_TRUE(host.Probe()
                    .WaitEvent([](const QJsonObject& e) { return IsRecordEvent(e, "completed"); }, 3000)
                    .isEmpty())
        << "a recording the disk cut short is reported completed";

    // What reached the disk plays, without a damaged picture, up to the failure.
    const std::string seen = host.Seen(file);
    const recordtest::Pictures pictures = recordtest::DecodedPictures(seen);
    std::printf("the file plays %.2f s (%d pictures); %.2f s said saved\n", pictures.lastSeconds, pictures.decoded,
                savedSeconds);
    EXPECT_GE(pictures.lastSeconds, SecondsBetween(started, filledAt) - 1.5);
    EXPECT_NEAR(pictures.lastSeconds, savedSeconds, 1.0) << "the length said saved is what plays";
    for (const std::string& complaint : recordtest::PlayerComplaints(seen, "error")) ADD_FAILURE() << complaint;
}

// A disk with room for a few minutes is said so at the start; once the room left holds
// less than two minutes at the rate the recording writes, the host says so, once.
TEST(RecordingFault, ADiskRunningLowIsSaidAtTheStartAndOnceWhileRecording) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test environment (scripts/with-test-env)";
    if (!recordtest::RecordingHost::CanMountPrivateDisk())
        GTEST_SKIP() << "this machine lets no test mount a tmpfs in a mount namespace of its own (unshare -m)";
    recordtest::RecordingHost host;
    recordtest::RecordingHost::Options options;
    options.privateDiskSize = "200m";
    const std::string failure = host.Start(640, 360, options);
    ASSERT_TRUE(failure.empty()) << failure;
    const std::string file = host.StartRecording();
    ASSERT_FALSE(file.empty()) << "the recording did not start";
    const auto isLow = [](const QJsonObject& e) { return IsRecordEvent(e, "space_low"); };
    const QJsonObject atStart = host.Probe().WaitEvent(isLow, 10000);
    ASSERT_FALSE(atStart.isEmpty()) << "no warning that the disk holds a few minutes";
    EXPECT_GE(atStart.value("seconds_left").toDouble(), 120);
    EXPECT_LT(atStart.value("seconds_left").toDouble(), 600);
    const size_t afterStart = host.Probe().Events().size();

    // Another program fills the disk up to a few megabytes.
    const std::string filler = host.Seen(host.Folder()) + "/filler";
    {
        struct statvfs disk {};
        ASSERT_EQ(statvfs(host.Seen(host.Folder()).c_str(), &disk), 0);
        const long long keep = 4LL << 20;
        long long left = static_cast<long long>(disk.f_bavail) * static_cast<long long>(disk.f_frsize) - keep;
        std::ofstream out(filler, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (; left > 0; left -= static_cast<long long>(block.size()))
            out.write(block.data(), static_cast<std::streamsize>(std::min<long long>(left, block.size())));
        ASSERT_TRUE(out.good());
    }
    const QJsonObject low = host.Probe().WaitEvent(isLow, 5000 * qjtest::kSanitizerTimeScale, afterStart);
    ASSERT_FALSE(low.isEmpty()) << "no warning of a disk that holds less than two minutes";
    EXPECT_LT(low.value("seconds_left").toDouble(), 120);
    EXPECT_GE(low.value("seconds_left").toDouble(), 0);

    // Room again: the recording goes on and completes, and the warning came once.
    std::filesystem::remove(filler);
    const QJsonObject completed = host.StopRecording(10000);
    EXPECT_FALSE(completed.isEmpty()) << "the recording did not complete";
    EXPECT_EQ(2, host.Probe().Count(isLow));
}

TEST(RecordingFault, ARemovedSaveFolderStopsTheRecording) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test environment (scripts/with-test-env)";
    recordtest::RecordingHost host;
    const std::string failure = host.Start(640, 360);
    ASSERT_TRUE(failure.empty()) << failure;
    const std::string file = host.StartRecording();
    ASSERT_FALSE(file.empty()) << "the recording did not start";
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            std::error_code missing;
            return std::filesystem::file_size(file, missing) > 4096;
        },
        10000));

    std::error_code error;
    std::filesystem::remove_all(host.Folder(), error);
    ASSERT_FALSE(error) << error.message();
    const Clock::time_point removed = Clock::now();
    const QJsonObject failed =
        host.Probe().WaitEvent([](const QJsonObject& e) { return IsRecordEvent(e, "failed"); }, 20000);
    ASSERT_FALSE(failed.isEmpty()) << "no failure reported for a removed save folder";
    const double reportSeconds = SecondsBetween(removed, Clock::now());
    std::printf("the failure came %.2f s after the folder was removed\n", reportSeconds);
    EXPECT_LT(reportSeconds, 5.0 * qjtest::kSanitizerTimeScale);
    EXPECT_EQ(failed.value("error").toString(), QStringLiteral("保存文件夹已被删除或移走，录制已停止"));
    EXPECT_TRUE(qjtest::WaitUntil([&] { return EncoderThreads(host.Probe().Pid()) == 0; }, 5000))
        << "the encoders go on after the failure";
    EXPECT_EQ(0, host.Probe().Count([](const QJsonObject& e) { return IsRecordEvent(e, "completed"); }));
}

}  // namespace

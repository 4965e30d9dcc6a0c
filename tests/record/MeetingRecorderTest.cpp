// Recording to MP4, read back with libavformat and decoded with libavcodec.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Pacer.h"
#include "MeetingRecorder.h"
#include "RecordEncoder.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

int64_t g_us = 0;
int64_t TestClock() { return g_us; }

// The test's clock, and a stop that waits for every picture however slow the machine (a
// sanitizer build on a busy one): only the test of the stop's own bound keeps its limits.
void UseTestClock(MeetingRecorder& recorder) {
    recorder.SetClock(TestClock);
    recorder.SetStopLimits(60000, 60000);
}

// A picture whose left half is bright and right half dark.
struct Picture {
    int width, height;
    std::vector<uint8_t> y, u, v;
    Picture(int w, int h) : width(w), height(h), y(w * h), u((w / 2) * (h / 2), 128), v((w / 2) * (h / 2), 128) {
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) y[r * w + c] = c < w / 2 ? 235 : 16;
        }
    }
    I420Frame Frame() const {
        I420Frame f;
        f.y = y.data();
        f.u = u.data();
        f.v = v.data();
        f.strideY = width;
        f.strideU = width / 2;
        f.strideV = width / 2;
        f.width = width;
        f.height = height;
        return f;
    }
};

struct Block {
    std::vector<float> left = std::vector<float>(1024, 0.1f), right = std::vector<float>(1024, -0.1f);
    const float* planes[2];
    Block() {
        planes[0] = left.data();
        planes[1] = right.data();
    }
};

// What a recording holds.
struct FileInfo {
    bool opened = false;
    AVCodecID video = AV_CODEC_ID_NONE, audio = AV_CODEC_ID_NONE;
    int videoPackets = 0, audioPackets = 0;
    int64_t firstVideoUs = -1;
    std::vector<int64_t> videoDurationsUs;
    int64_t audioEndUs = 0;
    int width = 0, height = 0;
    int leftLuma = -1, rightLuma = -1;  // of the first decoded picture, mid row
};

FileInfo ReadBack(const std::string& path) {
    FileInfo info;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return info;
    avformat_find_stream_info(input, nullptr);
    info.opened = true;
    int videoIndex = -1, audioIndex = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVCodecParameters* par = input->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            videoIndex = static_cast<int>(i);
            info.video = par->codec_id;
            info.width = par->width;
            info.height = par->height;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            audioIndex = static_cast<int>(i);
            info.audio = par->codec_id;
        }
    }
    AVCodecContext* decoder = nullptr;
    if (videoIndex >= 0) {
        const AVCodec* codec = avcodec_find_decoder(input->streams[videoIndex]->codecpar->codec_id);
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, input->streams[videoIndex]->codecpar);
        avcodec_open2(decoder, codec, nullptr);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVRational us{1, 1000000};
    std::vector<int64_t> videoStartsUs;
    while (av_read_frame(input, packet) >= 0) {
        AVStream* stream = input->streams[packet->stream_index];
        if (packet->stream_index == videoIndex) {
            if (info.videoPackets++ == 0) info.firstVideoUs = av_rescale_q(packet->pts, stream->time_base, us);
            videoStartsUs.push_back(av_rescale_q(packet->pts, stream->time_base, us));
            if (info.leftLuma < 0 && avcodec_send_packet(decoder, packet) >= 0 &&
                avcodec_receive_frame(decoder, frame) == 0) {
                const uint8_t* row = frame->data[0] + (frame->height / 2) * frame->linesize[0];
                info.leftLuma = row[frame->width / 4];
                info.rightLuma = row[3 * frame->width / 4];
            }
        } else if (packet->stream_index == audioIndex) {
            ++info.audioPackets;
            info.audioEndUs = av_rescale_q(packet->pts + packet->duration, stream->time_base, us);
        }
        av_packet_unref(packet);
    }
    // Each picture lasts until the next; the last one until its track ends, which the
    // demuxer reads from the fragments' sample durations (its last packet's own duration
    // it does not).
    if (videoIndex >= 0 && !videoStartsUs.empty()) {
        const AVStream* stream = input->streams[videoIndex];
        const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        videoStartsUs.push_back(av_rescale_q(start + stream->duration, stream->time_base, us));
        for (size_t i = 0; i + 1 < videoStartsUs.size(); ++i)
            info.videoDurationsUs.push_back(videoStartsUs[i + 1] - videoStartsUs[i]);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return info;
}

class MeetingRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Create("qj-record"));
        g_us = 5000000;
    }
    void TearDown() override { dir_.Remove(); }

    RecordSettings Settings(int width, int height) {
        RecordSettings settings;
        settings.path = dir_.path() + "/session.mp4";
        settings.width = width;
        settings.height = height;
        return settings;
    }

    qjtest::TempDir dir_;
};

// Audio before the first picture is dropped; the first picture is at time 0; every
// picture lasts until the next (the last one frame period); both streams are there.
TEST_F(MeetingRecorderTest, RecordsH264AndAacTimedFromTheFirstPicture) {
    const int pictures = 40;
    Picture picture(320, 240);
    Block block;
    int blocks = 0;
    {
        MeetingRecorder recorder;
        UseTestClock(recorder);
        ASSERT_TRUE(recorder.Open(Settings(320, 240)));
        for (int i = 0; i < 5; ++i) recorder.WriteAudio(block.planes, 1024);
        int64_t audioClock = g_us;
        for (int i = 0; i < pictures; ++i) {
            // The recorder leaves out what its encoder has no room for; this test feeds
            // faster than real time, so it waits for room as a live source never would.
            ASSERT_TRUE(qjtest::WaitUntil(
                [&] { return recorder.QueuedPictures() < RecordEncoder::kVideoQueueCapacity; }, 10000));
            recorder.WriteVideo(picture.Frame());
            const int64_t next = g_us + 50000;
            while (audioClock + 21333 <= next) {
                g_us = audioClock;
                recorder.WriteAudio(block.planes, 1024);
                ++blocks;
                audioClock += 21333;
            }
            g_us = next;
        }
        recorder.Stop();
        EXPECT_EQ(0, recorder.DroppedPictures());
    }
    FileInfo info = ReadBack(Settings(320, 240).path);
    ASSERT_TRUE(info.opened);
    EXPECT_EQ(AV_CODEC_ID_H264, info.video);
    EXPECT_EQ(AV_CODEC_ID_AAC, info.audio);
    EXPECT_EQ(pictures, info.videoPackets);
    EXPECT_EQ(0, info.firstVideoUs);
    ASSERT_EQ(static_cast<size_t>(pictures), info.videoDurationsUs.size());
    for (int64_t d : info.videoDurationsUs) EXPECT_EQ(50000, d);
    // Every audio sample that came after the first picture is in the file (AAC adds at
    // most a frame of priming and padding).
    const int64_t fedUs = static_cast<int64_t>(blocks) * 1024 * 1000000 / 48000;
    EXPECT_NEAR(fedUs, info.audioEndUs, 50000);
    EXPECT_EQ(320, info.width);
    EXPECT_EQ(240, info.height);
    EXPECT_GT(info.leftLuma, 200);
    EXPECT_LT(info.rightLuma, 50);
}

struct ScaleCase {
    int width, height;
};

class MeetingRecorderScaling : public MeetingRecorderTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(MeetingRecorderScaling, PicturesOfAnotherSizeAreScaledToTheOpenedSize) {
    Picture picture(GetParam().width, GetParam().height);
    {
        MeetingRecorder recorder;
        UseTestClock(recorder);
        ASSERT_TRUE(recorder.Open(Settings(320, 240)));
        for (int i = 0; i < 5; ++i) {
            recorder.WriteVideo(picture.Frame());
            g_us += 50000;
        }
        recorder.Stop();
    }
    FileInfo info = ReadBack(Settings(320, 240).path);
    ASSERT_TRUE(info.opened);
    EXPECT_EQ(5, info.videoPackets);
    EXPECT_EQ(320, info.width);
    EXPECT_EQ(240, info.height);
    EXPECT_GT(info.leftLuma, 200);
    EXPECT_LT(info.rightLuma, 50);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MeetingRecorderScaling,
                         ::testing::Values(ScaleCase{640, 480}, ScaleCase{160, 120}, ScaleCase{1366, 768}));

// A recorder that could not open ignores what it is given and still closes cleanly.
TEST_F(MeetingRecorderTest, OpenFailuresLeaveARecorderThatIgnoresInput) {
    const std::string paths[] = {dir_.path() + "/session.unknownextension", dir_.path() + "/missing-folder/session.mp4"};
    for (const std::string& path : paths) {
        MeetingRecorder recorder;
        RecordSettings settings = Settings(320, 240);
        settings.path = path;
        EXPECT_FALSE(recorder.Open(settings)) << path;
        Picture picture(320, 240);
        Block block;
        recorder.WriteVideo(picture.Frame());
        recorder.WriteAudio(block.planes, 1024);
        recorder.Stop();
        EXPECT_NE(0, access(path.c_str(), F_OK)) << path;
    }
}

// Stopping - or deleting a recorder that still runs - encodes every picture accepted
// before it, and the file is closed only after the encoder threads are done.
class MeetingRecorderEnding : public MeetingRecorderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MeetingRecorderEnding, EverythingQueuedIsEncoded) {
    const bool stopFirst = GetParam();
    Picture picture(320, 240);
    Block block;
    {
        MeetingRecorder recorder;
        UseTestClock(recorder);
        ASSERT_TRUE(recorder.Open(Settings(320, 240)));
        for (int i = 0; i < 10; ++i) {
            recorder.WriteVideo(picture.Frame());
            recorder.WriteAudio(block.planes, 1024);
            recorder.WriteAudio(block.planes, 1024);
            g_us += 50000;
        }
        if (stopFirst) recorder.Stop();
    }
    FileInfo info = ReadBack(Settings(320, 240).path);
    ASSERT_TRUE(info.opened);
    EXPECT_EQ(10, info.videoPackets);
    EXPECT_GE(info.audioEndUs, 20 * 1024 * 1000000LL / 48000 - 25000);
}

INSTANTIATE_TEST_SUITE_P(StopOrDelete, MeetingRecorderEnding, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "StopThenDelete" : "DeleteWhileRunning"; });

// The shared window closes during a recording: pictures stop while sound goes on. The
// mixer's writes (under the host's recorder lock) must not block, the recording goes on
// with sound alone, and ending it returns promptly with a valid file. Every picture is in
// it, or counted as left out (a busy machine starves the lowered encoder).
TEST_F(MeetingRecorderTest, PicturesStoppingNeverBlocksSoundOrClosing) {
    std::mutex hostRecorderLock;
    auto recorder = std::make_unique<MeetingRecorder>();
    recorder->SetStopLimits(60000, 60000);
    ASSERT_TRUE(recorder->Open(Settings(320, 240)));
    int64_t leftOut = 0;
    std::atomic<bool> running{true};
    std::atomic<int64_t> longestAudioWriteMs{0};
    std::atomic<int> produced{0};
    std::thread capture([&] {
        Picture picture(320, 240);
        qjtest::Pacer pacer(std::chrono::milliseconds(50));
        for (int i = 0; i < 20 && running; ++i) {
            {
                std::lock_guard<std::mutex> guard(hostRecorderLock);
                recorder->WriteVideo(picture.Frame());
            }
            pacer.Next();
        }
        // The window is gone: no more pictures.
    });
    std::thread mixer([&] {
        Block block;
        qjtest::Pacer pacer(std::chrono::microseconds(21333));
        while (running) {
            auto before = std::chrono::steady_clock::now();
            {
                std::lock_guard<std::mutex> guard(hostRecorderLock);
                recorder->WriteAudio(block.planes, 1024);
            }
            int64_t took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
                               .count();
            if (took > longestAudioWriteMs) longestAudioWriteMs = took;
            ++produced;
            pacer.Next();
        }
    });
    // Four seconds of sound (blocks of 1024 samples at 48 kHz), three of them alone.
    EXPECT_TRUE(qjtest::WaitUntil([&] { return produced.load() >= 188; }, 30000));
    running = false;
    capture.join();
    mixer.join();

    auto closing = std::async(std::launch::async, [&] {
        std::lock_guard<std::mutex> guard(hostRecorderLock);
        recorder->Stop();
        leftOut = recorder->DroppedPictures();
        recorder.reset();
    });
    ASSERT_EQ(std::future_status::ready, closing.wait_for(std::chrono::seconds(20))) << "closing the recording hung";
    EXPECT_LT(longestAudioWriteMs.load(), 1000) << "the mixer was held up by the recorder";

    FileInfo info = ReadBack(Settings(320, 240).path);
    ASSERT_TRUE(info.opened);
    EXPECT_EQ(AV_CODEC_ID_H264, info.video);
    EXPECT_EQ(AV_CODEC_ID_AAC, info.audio);
    EXPECT_EQ(20, info.videoPackets + leftOut);
    EXPECT_GE(info.videoPackets, 1);
    EXPECT_EQ(0, info.firstVideoUs);
    // Sound kept being recorded after the pictures stopped at about 1 s.
    EXPECT_GT(info.audioEndUs, 3000000);
}

// A recorder whose video encoder is held inside its first packet until the test lets
// it go: the encoder is as far behind as the busiest machine makes it.
class HeldRecorder : public MeetingRecorder {
public:
    enum Held { kVideo, kAudio };
    explicit HeldRecorder(Held held = kVideo) : held_(held) {}
    // Lets the encoder go and joins it while this part of the object still stands.
    ~HeldRecorder() override {
        Release();
        Stop();
    }
    bool WriteVideoPacket(AVPacket* packet) override {
        if (held_ == kVideo) Hold();
        return MeetingRecorder::WriteVideoPacket(packet);
    }
    bool WriteAudioPacket(AVPacket* packet) override {
        if (held_ == kAudio) Hold();
        return MeetingRecorder::WriteAudioPacket(packet);
    }
    bool WaitHeld(int ms) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return entered_; });
    }
    void Release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    void Hold() {
        std::unique_lock<std::mutex> guard(lock_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(guard, [this] { return released_; });
    }

    const Held held_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// The live stream's threads write into the recorder under the host's recorder lock.
// With the encoder stuck, neither a picture nor a block of sound may wait for it: the
// pictures that find no room are left out of the file (counted), the others keep the
// times they were taken at, so the file still plays at the right speed.
TEST_F(MeetingRecorderTest, AnEncoderThatIsBehindNeverHoldsUpTheLiveStream) {
    constexpr int kPictures = 40;
    int64_t dropped = 0;
    int64_t lastAt = 0;
    {
        HeldRecorder recorder;
        UseTestClock(recorder);
        ASSERT_TRUE(recorder.Open(Settings(320, 240)));
        Picture picture(320, 240);
        Block block;
        // The encoder hands out a picture's packet when it takes the next picture.
        recorder.WriteVideo(picture.Frame());
        g_us += 50000;
        recorder.WriteVideo(picture.Frame());
        ASSERT_TRUE(recorder.WaitHeld(10000)) << "the first pictures must reach the encoder";

        // Far more than either queue holds, from a thread of their own like the capture and
        // mixer threads; a recorder that waits for room (even half a second per write) is
        // still busy with them long after the limit below.
        constexpr int kBlocksPerPicture = 10;
        std::mutex hostRecorderLock;
        auto live = std::async(std::launch::async, [&] {
            for (int i = 2; i < kPictures; ++i) {
                g_us += 50000;
                std::lock_guard<std::mutex> guard(hostRecorderLock);
                recorder.WriteVideo(picture.Frame());
                for (int b = 0; b < kBlocksPerPicture; ++b) recorder.WriteAudio(block.planes, 1024);
            }
        });
        ASSERT_EQ(std::future_status::ready, live.wait_for(std::chrono::seconds(5)))
            << "the live stream waited for the recorder's encoder";
        dropped = recorder.DroppedPictures();
        EXPECT_EQ(static_cast<int64_t>(kPictures - 2 - RecordEncoder::kVideoQueueCapacity), dropped)
            << "every picture that found the queue full is counted";

        // The encoder catches up; later pictures are taken again, at their own times.
        recorder.Release();
        ASSERT_TRUE(qjtest::WaitUntil([&] { return recorder.QueuedPictures() == 0; }, 10000));
        lastAt = g_us + 500000;
        g_us = lastAt;
        recorder.WriteVideo(picture.Frame());
        recorder.Stop();
        EXPECT_EQ(dropped, recorder.DroppedPictures());
    }
    FileInfo info = ReadBack(Settings(320, 240).path);
    ASSERT_TRUE(info.opened);
    EXPECT_EQ(kPictures + 1 - dropped, info.videoPackets);
    EXPECT_EQ(0, info.firstVideoUs);
    // Each picture lasts until the next one that was kept: the file's pictures end at the
    // last one's own time plus one frame.
    int64_t total = 0;
    for (int64_t d : info.videoDurationsUs) total += d;
    EXPECT_EQ(lastAt - 5000000 + 50000, total);
}

// A still screen gives the recorder no new pictures: the last one stays on the screen
// until the recording stops, and so it does in the file, which lasts as long as the
// recording did.
TEST_F(MeetingRecorderTest, TheLastPictureLastsUntilTheRecordingStops) {
    {
        MeetingRecorder recorder;
        UseTestClock(recorder);
        ASSERT_TRUE(recorder.Open(Settings(320, 240)));
        Picture picture(320, 240);
        recorder.WriteVideo(picture.Frame());
        g_us += 50000;
        recorder.WriteVideo(picture.Frame());
        g_us += 3000000;
        recorder.Stop();
    }
    FileInfo info = ReadBack(Settings(320, 240).path);
    ASSERT_TRUE(info.opened);
    ASSERT_EQ(2u, info.videoDurationsUs.size());
    EXPECT_EQ(50000, info.videoDurationsUs[0]);
    EXPECT_EQ(3000000, info.videoDurationsUs[1]);
}

// Sound is timed by its count of samples: a block lost on the way to the file would
// make all sound after it play early and the track end short of the pictures. With
// either encoder stuck far longer than its queue holds, the sound track still lasts as
// long as the sound the mixer gave, and what was lost is silence in its place.
class MeetingRecorderStalled : public MeetingRecorderTest, public ::testing::WithParamInterface<HeldRecorder::Held> {};

TEST_P(MeetingRecorderStalled, SoundKeepsItsLengthWhenAnEncoderStalls) {
    constexpr int64_t kFedUs = 12000000;  // longer than either queue holds
    int blocks = 0;
    {
        HeldRecorder recorder(GetParam());
        UseTestClock(recorder);
        ASSERT_TRUE(recorder.Open(Settings(320, 240)));
        Picture picture(320, 240);
        Block block;
        const int64_t start = g_us;
        int64_t audioClock = g_us;
        for (int64_t at = 0; at < kFedUs; at += 50000) {
            recorder.WriteVideo(picture.Frame());
            while (audioClock + 21333 <= start + at + 50000) {
                g_us = audioClock;
                recorder.WriteAudio(block.planes, 1024);
                ++blocks;
                audioClock += 21333;
            }
            g_us = start + at + 50000;
            if (at == 100000) {
                ASSERT_TRUE(recorder.WaitHeld(10000)) << "the encoder must be stuck";
            }
        }
        recorder.Release();
        recorder.Stop();
    }
    FileInfo info = ReadBack(Settings(320, 240).path);
    ASSERT_TRUE(info.opened);
    const int64_t fedUs = static_cast<int64_t>(blocks) * 1024 * 1000000 / 48000;
    EXPECT_NEAR(fedUs, info.audioEndUs, 50000) << "the sound track must last as long as the sound given";
}

INSTANTIATE_TEST_SUITE_P(Encoders, MeetingRecorderStalled,
                         ::testing::Values(HeldRecorder::kVideo, HeldRecorder::kAudio),
                         [](const auto& info) { return info.param == HeldRecorder::kVideo ? "Pictures" : "Sound"; });

// A recorder whose pictures take long to write, as on a machine that gives its lowered
// encoder thread little time.
class SlowRecorder : public MeetingRecorder {
public:
    ~SlowRecorder() override { Stop(); }
    bool WriteVideoPacket(AVPacket* packet) override {
        // The slowness is the case's input, not a wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const bool ok = MeetingRecorder::WriteVideoPacket(packet);
        ++written_;
        return ok;
    }
    int Written() const { return written_; }

private:
    std::atomic<int> written_{0};
};

// Stopping completes the file within a second even with a full queue of pictures the
// encoder would need a second and more for: the last pictures encoded in time last until
// the end.
TEST_F(MeetingRecorderTest, StopCompletesWithinASecond) {
    int64_t stopMs = 0;
    const int64_t endUs = 5000000 + 3000000;
    {
        SlowRecorder recorder;
        recorder.SetClock(TestClock);
        ASSERT_TRUE(recorder.Open(Settings(320, 240)));
        Picture picture(320, 240);
        for (int i = 0; i < 2 * static_cast<int>(RecordEncoder::kVideoQueueCapacity); ++i) {
            recorder.WriteVideo(picture.Frame());
            g_us += 50000;
        }
        // The first pictures are in (however long a busy machine keeps the encoder from
        // them); the rest wait.
        ASSERT_TRUE(qjtest::WaitUntil([&] { return recorder.Written() >= 2; }, 20000));
        ASSERT_GE(recorder.QueuedPictures(), RecordEncoder::kVideoQueueCapacity - 4);
        g_us = endUs;
        const auto before = std::chrono::steady_clock::now();
        recorder.Stop();
        stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
    }
    EXPECT_LT(stopMs, 1000);
    FileInfo info = ReadBack(Settings(320, 240).path);
    ASSERT_TRUE(info.opened);
    EXPECT_GE(info.videoPackets, 2);
    int64_t total = 0;
    for (int64_t d : info.videoDurationsUs) total += d;
    EXPECT_EQ(endUs - 5000000, total) << "the file lasts until the stop";
}

// The recording's name is predictable: in a save folder other accounts write to, a link
// planted under it must not make the recording write where it leads, and an earlier
// recording of the same name must not be wiped. The next free name is taken instead.
TEST_F(MeetingRecorderTest, ATakenNameGivesWayAndIsNeverOpened) {
    qjtest::TempDir outside;
    ASSERT_TRUE(outside.Create("qj-record-outside"));
    const std::string victim = outside.path() + "/.bashrc";
    std::ofstream(victim) << "alias ls='ls --color'\n";
    const std::string wanted = Settings(320, 240).path;
    ASSERT_EQ(0, symlink(victim.c_str(), wanted.c_str()));
    const std::string earlier = dir_.path() + "/session(1).mp4";
    std::ofstream(earlier) << "an earlier recording";
    std::string path;
    {
        MeetingRecorder recorder;
        UseTestClock(recorder);
        ASSERT_TRUE(recorder.Open(Settings(320, 240)));
        path = recorder.Path();
        Picture picture(320, 240);
        for (int i = 0; i < 3; ++i) {
            recorder.WriteVideo(picture.Frame());
            g_us += 50000;
        }
        recorder.Stop();
    }
    EXPECT_EQ(dir_.path() + "/session(2).mp4", path);
    std::ifstream victimIn(victim);
    EXPECT_EQ("alias ls='ls --color'", std::string((std::istreambuf_iterator<char>(victimIn)), {}).substr(0, 21));
    std::ifstream earlierIn(earlier);
    EXPECT_EQ("an earlier recording", std::string((std::istreambuf_iterator<char>(earlierIn)), {}));
    EXPECT_EQ(3, ReadBack(path).videoPackets);
}

// How a file plays to the end: the video packets the demuxer reads, the ones the decoder
// refuses, and whether reading ended at the file's end rather than on damage.
struct Playback {
    int packets = 0;
    int refused = 0;
    bool readToEnd = false;
    int64_t videoEndUs = -1;
};

Playback PlayThrough(const std::string& path) {
    Playback playback;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return playback;
    avformat_find_stream_info(input, nullptr);
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        avformat_close_input(&input);
        return playback;
    }
    const AVCodec* codec = avcodec_find_decoder(input->streams[video]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, input->streams[video]->codecpar);
    decoder->err_recognition = AV_EF_EXPLODE;
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int ret = 0;
    while ((ret = av_read_frame(input, packet)) >= 0) {
        if (packet->stream_index == video) {
            ++playback.packets;
            playback.videoEndUs = av_rescale_q(packet->pts + packet->duration, input->streams[video]->time_base,
                                               AVRational{1, 1000000});
            if (avcodec_send_packet(decoder, packet) < 0) ++playback.refused;
            while (avcodec_receive_frame(decoder, frame) == 0) {
            }
        }
        av_packet_unref(packet);
    }
    playback.readToEnd = ret == AVERROR_EOF;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return playback;
}

// A picture with a patch of noise: each one new, so that every picture costs the file
// some ten kilobytes.
struct NoisePicture : Picture {
    explicit NoisePicture(unsigned seed) : Picture(320, 240) {
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c) y[r * width + c] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    }
};

// The process's limit on the size of the files it writes, for the life of the scope
// (SIGXFSZ ignored, so that a write past it fails with EFBIG as a full disk's does with
// ENOSPC).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before_);
        signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before_;
        limited.rlim_cur = bytes;
        applied_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before_); }
    bool Applied() const { return applied_; }

private:
    rlimit before_{};
    bool applied_ = false;
};

// The disk fills (here the file reaches the process's size limit): the writer hears of
// it once, takes nothing more, encodes nothing more, and the file ends with its last
// whole fragment, which plays to its end without damage up to the length said saved.
TEST_F(MeetingRecorderTest, AFileThatStopsTakingWritesEndsWithItsLastWholeFragment) {
    constexpr rlim_t kLimit = 400 * 1024;
    std::atomic<int> told{0};
    int64_t savedUs = 0;
    {
        MeetingRecorder recorder;
        UseTestClock(recorder);
        recorder.SetFailureListener([&] { ++told; });
        ASSERT_TRUE(recorder.Open(Settings(320, 240)));
        FileSizeLimit limit(kLimit);
        ASSERT_TRUE(limit.Applied());
        Block block;
        for (unsigned i = 0; i < 2000 && recorder.Error() == 0; ++i) {
            ASSERT_TRUE(qjtest::WaitUntil(
                [&] { return recorder.QueuedPictures() < RecordEncoder::kVideoQueueCapacity; }, 10000));
            recorder.WriteVideo(NoisePicture(i).Frame());
            recorder.WriteAudio(block.planes, 1024);
            recorder.WriteAudio(block.planes, 1024);
            g_us += 50000;
        }
        ASSERT_TRUE(qjtest::WaitUntil([&] { return recorder.Error() != 0; }, 10000)) << "the file never filled";
        EXPECT_EQ(EFBIG, recorder.Error());
        savedUs = recorder.SavedUs();
        // Later pictures are not encoded: the queue empties without the file growing.
        for (unsigned i = 0; i < 5; ++i) {
            recorder.WriteVideo(NoisePicture(5000 + i).Frame());
            g_us += 50000;
        }
        EXPECT_TRUE(qjtest::WaitUntil([&] { return recorder.QueuedPictures() == 0; }, 10000));
        recorder.Stop();
    }
    EXPECT_EQ(1, told.load());
    std::error_code error;
    const auto size = std::filesystem::file_size(Settings(320, 240).path, error);
    ASSERT_FALSE(error);
    EXPECT_LT(size, kLimit) << "the part of a fragment a failed write left stays in the file";
    const Playback playback = PlayThrough(Settings(320, 240).path);
    EXPECT_TRUE(playback.readToEnd) << "the file's end is damaged";
    EXPECT_EQ(0, playback.refused) << "pictures that do not decode";
    EXPECT_GT(playback.packets, 0);
    EXPECT_GT(savedUs, 0);
    EXPECT_NEAR(static_cast<double>(savedUs), static_cast<double>(playback.videoEndUs),
                static_cast<double>(FFmpegWriter::kFragmentUs))
        << "the length said saved is what plays";
}

// The save folder is removed, or moved away, while the recording runs: the file still
// takes writes, but nobody would find it. The first check after it stops the writer.
TEST_F(MeetingRecorderTest, AFileNoLongerWhereItWasMadeStopsTheWriter) {
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "folder removed" : "folder moved");
        const std::string folder = dir_.path() + "/saves";
        const std::string moved = dir_.path() + "/moved";
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        std::atomic<int> told{0};
        {
            MeetingRecorder recorder;
            UseTestClock(recorder);
            recorder.SetFailureListener([&] { ++told; });
            RecordSettings settings = Settings(320, 240);
            settings.path = folder + "/session.mp4";
            ASSERT_TRUE(recorder.Open(settings));
            Picture picture(320, 240);
            for (int i = 0; i < 30; ++i) {
                ASSERT_TRUE(qjtest::WaitUntil(
                    [&] { return recorder.QueuedPictures() < RecordEncoder::kVideoQueueCapacity; }, 10000));
                recorder.WriteVideo(picture.Frame());
                g_us += 50000;
            }
            EXPECT_TRUE(recorder.CheckFile());
            std::error_code error;
            if (removed)
                std::filesystem::remove_all(folder, error);
            else
                std::filesystem::rename(folder, moved, error);
            ASSERT_FALSE(error) << error.message();
            EXPECT_FALSE(recorder.CheckFile());
            EXPECT_EQ(ENOENT, recorder.Error());
            recorder.Stop();
        }
        EXPECT_EQ(1, told.load());
        if (!removed) {
            const Playback playback = PlayThrough(moved + "/session.mp4");
            EXPECT_TRUE(playback.readToEnd);
            EXPECT_GT(playback.packets, 0) << "the moved file keeps what was written";
            std::filesystem::remove_all(moved);
        }
    }
}

// The threads of this process, by id.
std::set<std::string> ThreadIds() {
    std::set<std::string> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.insert(entry->d_name);
        closedir(dir);
    }
    return ids;
}

// The thread's name as the system shows it.
std::string ThreadName(const std::string& id) {
    std::ifstream in("/proc/self/task/" + id + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The pictures come second to the live stream: the video encoder runs at a lower
// priority than the thread that opened the recording, which keeps its own. The sound's
// encoder, a few percent of a core, keeps that priority: starved, it would lose sound.
TEST_F(MeetingRecorderTest, ThePicturesYieldToTheLiveStreamAndTheSoundKeepsUp) {
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    const std::set<std::string> before = ThreadIds();
    MeetingRecorder recorder;
    ASSERT_TRUE(recorder.Open(Settings(320, 240)));
    std::map<std::string, int> niceByName;
    for (const std::string& id : ThreadIds()) {
        if (before.count(id)) continue;
        // A thread names and lowers itself as it begins.
        std::string name;
        int nice = own;
        qjtest::WaitUntil(
            [&] {
                name = ThreadName(id);
                errno = 0;
                nice = getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(id)));
                return (name == "qj-rec-video" && nice >= std::min(19, own + RecordEncoder::kVideoNiceSteps)) ||
                       name == "qj-rec-audio";
            },
            5000);
        niceByName[name] = nice;
    }
    ASSERT_EQ(1u, niceByName.count("qj-rec-video")) << "the recording's video encoder thread";
    ASSERT_EQ(1u, niceByName.count("qj-rec-audio")) << "the recording's audio encoder thread";
    EXPECT_GE(niceByName["qj-rec-video"], std::min(19, own + RecordEncoder::kVideoNiceSteps));
    EXPECT_EQ(own, niceByName["qj-rec-audio"]);
    EXPECT_EQ(own, getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))));
    recorder.Stop();
}

}  // namespace

// Sound and picture in step at the pupil (tests/netlab_media/LipSyncMeter.h): the host
// shares its screen and sound, a flash and a beep come together every 2.5 s, and the
// pupil's viewer must show the one and play the other together, on a narrow link and
// from one session to the next. The viewer once played sound as it came: behind a
// narrow link's key frames it came 0.3-0.6 s after the picture, and more in each later
// session.
#include "MediaLan.h"
// Xlib last: its macros clash with Qt and gtest.
#include "LipSyncMeter.h"

namespace {

using medialan::kHeight;
using medialan::kWidth;
using medialan::kX;
using medialan::kY;
using medialan::MediaLanTest;

class LipSyncLanTest : public MediaLanTest {
protected:
    LipSyncLanTest() { shareSound_ = true; }

    // One session of `seconds`: the figures of the flashes made while it ran, after its
    // first picture and a few seconds for its delays to settle.
    qjtest::LipSyncFigures Session(int seconds, const qjtest::FlashBeep& flashes, const qjtest::SoundOnsets& atHost,
                                   const qjtest::SoundOnsets& atPupil, const std::string& sink) {
        Watch(seconds, {"--flashes"}, {"PULSE_SINK=" + sink});
        const int64_t settledMs = NowMs() + 3000;
        const QJsonObject summary = Summary(seconds);
        EXPECT_FALSE(summary.isEmpty()) << "the viewer never finished";
        const int64_t endMs = NowMs() - 2000;
        std::vector<int64_t> shown, painted;
        for (const QJsonObject& e : viewer_->Events())
            if (e.value("event").toString() == "flash") shown.push_back(static_cast<int64_t>(e.value("monotonic_ms").toDouble()));
        for (int64_t at : flashes.FlashesMs())
            if (at >= settledMs && at <= endMs) painted.push_back(at);
        return qjtest::MatchLipSync(painted, atHost.OnsetsMs(), shown, atPupil.OnsetsMs());
    }

    // Three sessions in a row on a link capped at kbitPerSecond (0: clean); the median
    // offset of each (sound behind picture, ms) within [least, most], and no growth.
    void RunSessions(int kbitPerSecond, int least, int most) {
        constexpr int kSeconds = 22, kSessions = 3;
        qjtest::PupilSink sink("qj_lipsync_pupil");
        ASSERT_TRUE(sink.Loaded()) << "no null sink for the pupil";
        qjtest::SoundOnsets atHost, atPupil;
        ASSERT_TRUE(atHost.Start("@DEFAULT_MONITOR@"));
        ASSERT_TRUE(atPupil.Start(sink.Name() + ".monitor"));
        qjtest::FlashBeep flashes(kX, kY, kWidth, kHeight / 2, 2500);
        ASSERT_TRUE(flashes.Start());
        if (kbitPerSecond > 0) ASSERT_TRUE(lab_.SetRate(*pupil_, kbitPerSecond));
        std::vector<int> medians;
        for (int session = 0; session < kSessions; ++session) {
            const qjtest::LipSyncFigures figures = Session(kSeconds, flashes, atHost, atPupil, sink.Name());
            std::printf("session %d, %d kbit/s (0: clean): %s\n", session + 1, kbitPerSecond, figures.Text().c_str());
            // A picture and a sound came for most flashes.
            ASSERT_GE(figures.offsetsMs.size(), 4u) << "session " << session + 1;
            const int median = qjtest::LipSyncFigures::Median(figures.offsetsMs);
            medians.push_back(median);
            EXPECT_GE(median, least) << "the sound ahead of the picture, session " << session + 1;
            EXPECT_LE(median, most) << "the sound behind the picture, session " << session + 1;
        }
        EXPECT_LE(medians.back() - medians.front(), 80) << "the offset grew over the sessions";
    }
};

// Three sessions in a row, each measured after its first seconds: the sound comes
// neither more than a little ahead of nor far behind the picture in any of them, and
// nothing is carried from one session to the next. Viewers notice sound 45 ms ahead or
// 125 ms behind; the bounds leave room for a busy machine (every core busy) and for the
// measure's own steps (a picture every 50 ms, sound read in 10 ms pieces), and fail the
// sound played as it came (on a busy machine's clean link it went from 134 ms ahead to
// 179 ms behind, its delay after the host growing 195, 280, 388 ms over three sessions).
// Not yet met, so not run by default (--gtest_also_run_disabled_tests): the viewer still
// plays sound as it comes. The host's mixer no longer keeps the delay a late capture
// added, so the offset stopped growing (clean link 129, 118, 100 ms at load 30), but the
// sound still comes about 100 ms behind. Playing both by their time stamps against one
// clock, with the picture waiting for the later stream, took the clean link to 76, 92,
// 133 ms in one busy run but 258, 549, 114 ms in another, and held pictures 100-350 ms
// longer: the push stamps pictures by the sum of their nominal durations, which runs
// off the clock whenever the encoder falls behind, so neither stream's time stamps say
// when it was made. A short sound-server queue (60 ms) made it far worse: every underrun
// of it put the sound later for good.
TEST_F(LipSyncLanTest, DISABLED_SoundAndPictureStayInStepFromOneSessionToTheNext) {
    RunSessions(0, -80, 160);
}

// The same at 500 kbit/s (the busy picture below the flashes is the relay's low-rate
// stream there). Not yet met either: the sound came 90-900 ms behind the picture.
TEST_F(LipSyncLanTest, DISABLED_SoundAndPictureStayInStepOnANarrowLink) {
    RunSessions(500, -80, 160);
}

}  // namespace

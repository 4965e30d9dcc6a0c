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
};

// At 500 kbit/s (the busy picture below the flashes is the relay's low-rate stream
// there) and over three sessions in a row: the sound comes neither more than a little
// ahead of nor far behind the picture, in every session. Viewers notice sound 45 ms
// ahead or 125 ms behind; the bounds leave room for a busy machine (every core busy) and
// for the measure's own steps (a picture every 50 ms, sound read in 10 ms pieces), and
// still fail the sound played as it came (a median 300-600 ms behind at 500 kbit/s,
// growing from session to session).
TEST_F(LipSyncLanTest, SoundAndPictureStayInStepOnANarrowLinkFromOneSessionToTheNext) {
    constexpr int kSeconds = 22, kSessions = 3;
    qjtest::PupilSink sink("qj_lipsync_pupil");
    ASSERT_TRUE(sink.Loaded()) << "no null sink for the pupil";
    qjtest::SoundOnsets atHost, atPupil;
    ASSERT_TRUE(atHost.Start("@DEFAULT_MONITOR@"));
    ASSERT_TRUE(atPupil.Start(sink.Name() + ".monitor"));
    qjtest::FlashBeep flashes(kX, kY, kWidth, kHeight / 2, 2500);
    ASSERT_TRUE(flashes.Start());
    ASSERT_TRUE(lab_.SetRate(*pupil_, 500));
    std::vector<int> medians;
    for (int session = 0; session < kSessions; ++session) {
        const qjtest::LipSyncFigures figures = Session(kSeconds, flashes, atHost, atPupil, sink.Name());
        std::printf("session %d at 500 kbit/s: %s\n", session + 1, figures.Text().c_str());
        // Most flashes are matched: a picture and a sound came for each.
        ASSERT_GE(figures.offsetsMs.size(), 4u) << "session " << session + 1;
        const int median = qjtest::LipSyncFigures::Median(figures.offsetsMs);
        medians.push_back(median);
        EXPECT_GE(median, -80) << "the sound ahead of the picture, session " << session + 1;
        EXPECT_LE(median, 160) << "the sound behind the picture, session " << session + 1;
    }
    // Nothing is carried from one session to the next.
    EXPECT_LE(medians.back() - medians.front(), 80) << "the offset grew over the sessions";
}

}  // namespace

// A still slide reaches a pupil on a weak link at full size. The pupil's link takes
// 500 kbit/s, so while the teacher's screen moves the relay gives it the host's low-rate
// stream, made smaller; once the screen stands still (a slide of small text) the pupil
// must get the picture at its whole size within 3 s of the last change, so that its text
// is readable, and the smaller picture again when the screen moves once more. Never a
// damaged picture.
#include "MediaLan.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "OverlayWindow.h"

namespace {

using medialan::kHeight;
using medialan::kWidth;
using medialan::kX;
using medialan::kY;
using medialan::MediaLanTest;

// A page of small text (the X server's own fixed font, 13 px lines) on white, over the
// shared rectangle. It is the window's background, so nothing draws into it again: the
// screen stays exactly as it is until the slide is closed.
class TextSlide {
public:
    bool Start() {
        if (!overlay_.Open(kX, kY, kWidth, kHeight)) return false;
        Display* display = overlay_.display();
        GC gc = overlay_.gc();
        const Pixmap page = XCreatePixmap(display, overlay_.window(), kWidth, kHeight, overlay_.depth());
        XSetForeground(display, gc, 0xffffff);
        XFillRectangle(display, page, gc, 0, 0, kWidth, kHeight);
        XFontStruct* font = XLoadQueryFont(display, "fixed");
        if (font) XSetFont(display, gc, font->fid);
        XSetForeground(display, gc, 0x202020);
        static const char* const kWords[] = {"the", "relay", "sends", "each", "pupil", "a", "stream", "that", "its",
                                             "link", "takes;", "small", "text", "on", "slides", "must", "stay",
                                             "readable,", "12", "px", "high."};
        int word = 0;
        for (int line = 0, y = 24; y < kHeight - 8; ++line, y += 15) {
            std::string text = std::to_string(line + 1) + ".";
            while (text.size() < 150) text += std::string(" ") + kWords[word++ % (sizeof(kWords) / sizeof(*kWords))];
            XDrawString(display, page, gc, 12, y, text.c_str(), static_cast<int>(text.size()));
        }
        if (font) XFreeFont(display, font);
        XSetWindowBackgroundPixmap(display, overlay_.window(), page);
        XFreePixmap(display, page);
        overlay_.MapRaised();
        XSync(display, False);
        return true;
    }

private:
    e2e::OverlayWindow overlay_;
};

// The share of the slide's dark (text) pixels a picture of the slide shows dark too:
// the pupil's last picture (I420, as the viewer dumps it) against the slide on screen.
double TextKept(const std::vector<uint8_t>& picture, int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    if (!display || width != kWidth || height != kHeight ||
        picture.size() < static_cast<size_t>(width) * height) {
        if (display) XCloseDisplay(display);
        return 0;
    }
    XImage* image = XGetImage(display, DefaultRootWindow(display), kX, kY, kWidth, kHeight, AllPlanes, ZPixmap);
    int dark = 0, kept = 0;
    for (int y = 0; image && y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if ((XGetPixel(image, x, y) & 0xff) >= 128) continue;
            ++dark;
            kept += picture[static_cast<size_t>(y) * width + x] < 128;
        }
    if (image) XDestroyImage(image);
    XCloseDisplay(display);
    return dark ? static_cast<double>(kept) / dark : 0;
}

TEST_F(MediaLanTest, AStillSlideReachesAWeakPupilAtFullSize) {
    constexpr int kSeconds = 75;
    ASSERT_TRUE(lab_.SetRate(*pupil_, 500));
    const std::string dump = pipes_.path() + "/last-picture.yuv";
    Watch(kSeconds, {"--dump-frame", dump});
    const auto sized = [](bool whole) {
        return [whole](const QJsonObject& e) {
            return e.value("event").toString() == "picture_size" && (e.value("width").toInt() == kWidth) == whole;
        };
    };
    // The busy picture: the low-rate stream, smaller.
    ASSERT_FALSE(viewer_->WaitEvent(sized(false), 20000 * qjtest::kSanitizerTimeScale).isEmpty())
        << "the pupil never got the low-rate stream at 500 kbit/s";
    Last(3000);

    // The teacher stops on a slide (the last change is the slide coming up), moves on, and
    // stops on it again: each time the full size within 3 s.
    std::unique_ptr<TextSlide> slide;
    for (int round = 0; round < 2; ++round) {
        const size_t beforeSlide = viewer_->Events().size();
        content_.reset();
        slide = std::make_unique<TextSlide>();
        ASSERT_TRUE(slide->Start());
        const int64_t stillMs = NowMs();
        const QJsonObject whole = viewer_->WaitEvent(sized(true), 15000 * qjtest::kSanitizerTimeScale, beforeSlide);
        ASSERT_FALSE(whole.isEmpty()) << "the pupil never got the still slide at full size";
        const int64_t afterMs = static_cast<int64_t>(whole.value("monotonic_ms").toDouble()) - stillMs;
        std::printf("full-size picture %lld ms after the screen went still\n", static_cast<long long>(afterMs));
        EXPECT_LE(afterMs, 3000 * qjtest::kSanitizerTimeScale);
        Last(4000);
        // It stays at full size while the slide stays.
        size_t sizes = 0;
        for (size_t i = beforeSlide; i < viewer_->Events().size(); ++i)
            sizes += viewer_->Events()[i].value("event").toString() == "picture_size";
        EXPECT_EQ(sizes, 1u) << "the picture's size changed while the slide stood still";
        if (round == 1) break;

        // The screen moves again: the smaller picture, the link not flooded.
        const size_t beforeMotion = viewer_->Events().size();
        slide.reset();
        content_ = std::make_unique<e2e::ScreenContent>(kX, kY, kWidth, kHeight, e2e::ScreenContent::Motion::kBusy);
        ASSERT_TRUE(content_->Start());
        const int64_t movingMs = NowMs();
        const QJsonObject small = viewer_->WaitEvent(sized(false), 15000 * qjtest::kSanitizerTimeScale, beforeMotion);
        ASSERT_FALSE(small.isEmpty()) << "the pupil kept the full size while the screen moved";
        std::printf("smaller picture %lld ms after the screen moved again\n",
                    static_cast<long long>(static_cast<int64_t>(small.value("monotonic_ms").toDouble()) - movingMs));
        Last(3000);
    }

    // The session ends on the slide: its last picture shows the slide's text.
    const QJsonObject summary = Summary(kSeconds);
    ASSERT_FALSE(summary.isEmpty()) << "the viewer never finished";
    Print("500 kbit/s, motion, slide, motion, slide", summary);
    hostProbe_->Poll(100);
    for (const std::string& line : hostProbe_->Lines())
        if (line.find("stream") != std::string::npos) std::printf("  %s\n", line.c_str());
    EXPECT_EQ(summary.value("video").toObject().value("damaged_pictures").toInt(-1), 0);
    EXPECT_EQ(summary.value("video").toObject().value("decode_errors").toInt(-1), 0);
    ASSERT_TRUE(summary.value("frame_dumped").toBool()) << "the viewer kept no picture";
    std::vector<uint8_t> picture;
    {
        FILE* file = std::fopen(dump.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        picture.resize(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
        picture.resize(std::fread(picture.data(), 1, picture.size(), file));
        std::fclose(file);
    }
    if (const char* keep = std::getenv("QJ_KEEP_PICTURES")) {
        const std::string copy = std::string(keep) + "/still-slide-pupil.yuv";
        if (FILE* out = std::fopen(copy.c_str(), "wb")) {
            std::fwrite(picture.data(), 1, picture.size(), out);
            std::fclose(out);
        }
    }
    const double kept = TextKept(picture, summary.value("width").toInt(), summary.value("height").toInt());
    std::printf("the pupil's last picture shows %.0f %% of the slide's text pixels dark\n", kept * 100);
    // The slide made smaller (640x360) and shown at full size keeps about 7 % of them, the
    // picture at full size nearly all once refined, and still about half where a busy
    // machine left parts of it unrefined.
    EXPECT_GE(kept, 0.3) << "the slide's text is not there in the pupil's picture";
}

}  // namespace

// QR pictures: decoded back by an independent decoder (zbarimg), and checked
// pixel by pixel for module size, margins, colours and the logo plate.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qr_encoder.h"

namespace {

const QColor kBackground(255, 250, 205);
const QColor kForeground(20, 40, 110);

// libqrencode: QR_ECLEVEL_L/M/Q/H = 0..3, QR_MODE_8 = 2.
constexpr int kLevelL = 0;
constexpr int kLevelH = 3;
constexpr int kMode8 = 2;

qj::QREncodeParams Params(int width, int height, int margin, int level = kLevelH) {
    qj::QREncodeParams params;
    params.width = width;
    params.height = height;
    params.margin = margin;
    params.level = level;
    params.mode = kMode8;
    params.caseSensitive = true;
    params.backgroundColor = kBackground;
    params.foregroundColor = kForeground;
    return params;
}

bool IsColour(const QImage& image, int x, int y, const QColor& colour) {
    return image.pixelColor(x, y).rgb() == colour.rgb();
}

class QrEncoderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // What zbarimg reads from the picture, or "" when it finds no code.
    std::string Decode(const QImage& image) {
        if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) {
            ADD_FAILURE() << "zbarimg (package zbar-tools) is missing: run scripts/install-deps";
            return "<no zbarimg>";
        }
        const QString path = dir_.filePath(QString("code%1.png").arg(count_++));
        if (!image.save(path))
            return "<not saved>";
        const std::string command = "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + path.toStdString() + "' 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return "<no zbarimg>";
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    QTemporaryDir dir_;
    int count_ = 0;
    qj::QREncoder encoder_;
};

TEST_F(QrEncoderTest, DecodesBackToTheText) {
    const char* texts[] = {
        "https://open.example.com/connect/qrconnect?appid=wx123&state=abc#login",
        "mixed Case text stays mixed",
        "账号信息 二维码登录",
    };
    for (const char* text : texts) {
        const QImage picture = encoder_.Encode(text, Params(300, 300, 12, kLevelL));
        ASSERT_FALSE(picture.isNull()) << text;
        EXPECT_EQ(Decode(picture), text);
    }
    // A text too long for version 7 makes libqrencode choose a larger symbol.
    const std::string longText(600, 'q');
    const QImage big = encoder_.Encode(longText.c_str(), Params(600, 600, 20, kLevelL));
    ASSERT_FALSE(big.isNull());
    EXPECT_EQ(Decode(big), longText);
}

TEST_F(QrEncoderTest, VersionSevenSymbolHasFourPixelModulesFromTheMargin) {
    // 200 wide with a 10-pixel margin over a 45-module symbol: 4 pixels a module.
    const QImage picture = encoder_.Encode("short", Params(200, 200, 10));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(200, 200));
    EXPECT_EQ(picture.format(), QImage::Format_RGB32);

    // Quiet margin, then the 7-module finder pattern: dark ring, light ring, dark core.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(IsColour(picture, i, 50, kBackground)) << i;
        EXPECT_TRUE(IsColour(picture, 50, i, kBackground)) << i;
    }
    for (int x = 10; x < 10 + 7 * 4; ++x) {
        EXPECT_TRUE(IsColour(picture, x, 10, kForeground)) << x;
        EXPECT_TRUE(IsColour(picture, x, 10 + 6 * 4 + 3, kForeground)) << x;
    }
    EXPECT_TRUE(IsColour(picture, 10 + 4, 10 + 4, kBackground));
    EXPECT_TRUE(IsColour(picture, 10 + 7, 10 + 7, kBackground));
    EXPECT_TRUE(IsColour(picture, 10 + 8, 10 + 8, kForeground));
    // Separator column after the finder.
    EXPECT_TRUE(IsColour(picture, 10 + 7 * 4, 12, kBackground));
    // The top-right finder ends on the last module, 4 pixels before the right margin.
    EXPECT_TRUE(IsColour(picture, 189, 10, kForeground));
    EXPECT_TRUE(IsColour(picture, 190, 10, kBackground));
    EXPECT_TRUE(IsColour(picture, 10, 189, kForeground));
    EXPECT_TRUE(IsColour(picture, 10, 190, kBackground));
    // Only the two colours.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ASSERT_TRUE(IsColour(picture, x, y, kBackground) || IsColour(picture, x, y, kForeground)) << x << "," << y;
    EXPECT_EQ(Decode(picture), "short");
}

TEST_F(QrEncoderTest, TallPictureKeepsASquareCodeAtTheTop) {
    const QImage picture = encoder_.Encode("short", Params(200, 320, 10));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(200, 320));
    EXPECT_TRUE(IsColour(picture, 10, 10, kForeground));
    EXPECT_TRUE(IsColour(picture, 10, 189, kForeground));
    for (int y = 190; y < 320; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_TRUE(IsColour(picture, x, y, kBackground)) << x << "," << y;
    EXPECT_EQ(Decode(picture), "short");
}

TEST_F(QrEncoderTest, LogoSitsCentredOnAPlateUntilRemoved) {
    QImage logo(16, 16, QImage::Format_RGB32);
    logo.fill(Qt::red);
    encoder_.SetLogo(logo, 0.2);
    logo.fill(Qt::green);  // the encoder keeps its own copy

    // Side 180 * 0.2 = 36, centred in both directions: (82, 142) in a 200 x 320 picture.
    const char* text = "https://example.com/logo";
    const QImage withLogo = encoder_.Encode(text, Params(200, 320, 10));
    ASSERT_FALSE(withLogo.isNull());
    EXPECT_EQ(withLogo.pixelColor(100, 160), QColor(Qt::red));
    EXPECT_EQ(withLogo.pixelColor(83, 143), QColor(Qt::red));
    EXPECT_EQ(withLogo.pixelColor(116, 176), QColor(Qt::red));
    // The plate: 5 pixels of background around the logo at the middle of each side.
    for (int d = 1; d <= 4; ++d) {
        EXPECT_TRUE(IsColour(withLogo, 82 - d, 160, kBackground)) << d;
        EXPECT_TRUE(IsColour(withLogo, 118 + d - 1, 160, kBackground)) << d;
        EXPECT_TRUE(IsColour(withLogo, 100, 142 - d, kBackground)) << d;
    }
    // Rounded: the plate's corner pixel is left to the code.
    const QImage plain = [&] {
        qj::QREncoder other;
        return other.Encode(text, Params(200, 320, 10));
    }();
    EXPECT_EQ(withLogo.pixel(77, 137), plain.pixel(77, 137));

    // High error correction still reads through the covered middle.
    const QImage square = encoder_.Encode(text, Params(240, 240, 12));
    EXPECT_EQ(Decode(square), text);

    encoder_.SetLogo(QImage(), 0.9);
    const QImage removed = encoder_.Encode(text, Params(200, 320, 10));
    EXPECT_EQ(removed, plain);

    // A new logo replaces the old one and brings its own ratio.
    QImage blue(8, 8, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    encoder_.SetLogo(blue, 0.1);
    const QImage small = encoder_.Encode(text, Params(200, 320, 10));
    EXPECT_EQ(small.pixelColor(100, 160), QColor(Qt::blue));
    EXPECT_TRUE(IsColour(small, 89, 160, kBackground));  // plate edge at 91 - 5 = 86..90
}

TEST_F(QrEncoderTest, UnencodableInputGivesANullPicture) {
    const std::string tooLong(8000, 'x');  // beyond version 40 at level H
    EXPECT_TRUE(encoder_.Encode(tooLong.c_str(), Params(200, 200, 10)).isNull());
    EXPECT_TRUE(encoder_.Encode("bad level", Params(200, 200, 10, 7)).isNull());
    EXPECT_TRUE(encoder_.Encode(nullptr, Params(200, 200, 10)).isNull());
    qj::QREncodeParams badMode = Params(200, 200, 10);
    badMode.mode = 42;
    EXPECT_TRUE(encoder_.Encode("bad mode", badMode).isNull());
    EXPECT_TRUE(encoder_.Encode("no room", Params(0, 200, 10)).isNull());
    // The encoder still works afterwards.
    EXPECT_FALSE(encoder_.Encode("fine", Params(200, 200, 10)).isNull());
}

}  // namespace

#pragma once

#include <QColor>
#include <QImage>

namespace qj {

// How one QR picture is laid out and coloured.
struct QREncodeParams {
    int width = 0;          // picture width in pixels; also fixes the module size
    int height = 0;         // picture height in pixels
    int margin = 0;         // quiet border on the left and top (and, through the module size, the right)
    int level = 0;          // error correction, libqrencode's QRecLevel (L, M, Q, H = 0..3)
    int mode = 0;           // libqrencode's QRencodeMode hint (8-bit or Kanji for a text)
    bool caseSensitive = true;  // false lets libqrencode upper-case text for the alphanumeric mode
    QColor backgroundColor;     // whole picture and the logo plate
    QColor foregroundColor;     // dark modules
};

// Turns a text into a QR picture, optionally with a logo on a rounded plate
// in the middle. GUI-free: works on QImage only.
class QREncoder {
public:
    QREncoder() = default;
    virtual ~QREncoder();

    QREncoder(const QREncoder&) = delete;
    QREncoder& operator=(const QREncoder&) = delete;

    // A null image removes the logo (the ratio stays as it was); any other
    // image is copied and replaces the earlier logo.
    void SetLogo(const QImage& image, double ratio);

    // The picture, or a null image when the text cannot be encoded.
    QImage Encode(const char* text, const QREncodeParams& params);

private:
    QImage* logoImage = nullptr;
    double logoRatio = 0.0;
};

// A plain code for a screen (dark modules on white, level M, the text as 8-bit bytes) of
// `side` x `side` logical pixels with a quiet zone of `margin`, drawn at the screen's own
// pixels (`pixelRatio`) so that every module keeps sharp edges at any scale. The image
// carries the ratio; a null image when the text cannot be encoded.
QImage EncodeForScreen(const QString& text, int side, int margin, double pixelRatio);

}  // namespace qj

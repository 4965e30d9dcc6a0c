#include "qr_encoder.h"

#include <QPainter>
#include <QRectF>
#include <qrencode.h>

#include <corelink.h>

namespace qj {

namespace {
// The smallest symbol version asked for; libqrencode grows it when the text needs more.
constexpr int kMinimumVersion = 7;
constexpr int kPlatePadding = 5;
constexpr qreal kPlateRoundness = 50.0;
}  // namespace

QREncoder::~QREncoder() {
    delete logoImage;
}

void QREncoder::SetLogo(const QImage& image, double ratio) {
    if (image.isNull()) {
        delete logoImage;
        logoImage = nullptr;
        return;
    }
    QImage* copy = new QImage(image);
    delete logoImage;
    logoImage = copy;
    logoRatio = ratio;
}

QImage QREncoder::Encode(const char* text, const QREncodeParams& params) {
    BridgeLog(bg::Logger::Error, "[QR]: ver=%d, level=%d, mode=%d, casesen=%d", kMinimumVersion,
              params.level, params.mode, params.caseSensitive ? 1 : 0);

    // libqrencode rejects a null text itself, but the failure line below must
    // not print one; an empty picture size would leave nothing to paint on.
    QRcode* code = nullptr;
    if (text != nullptr && params.width > 0 && params.height > 0) {
        code = QRcode_encodeString(text, kMinimumVersion, static_cast<QRecLevel>(params.level),
                                   static_cast<QRencodeMode>(params.mode), params.caseSensitive ? 1 : 0);
    }
    if (code == nullptr) {
        BridgeLog(bg::Logger::Error, "二维码生成失败：text=%s", text != nullptr ? text : "");
        return QImage();
    }

    QImage picture(params.width, params.height, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.setPen(Qt::NoPen);
    painter.setBrush(params.backgroundColor);
    painter.drawRect(0, 0, params.width, params.height);

    // Only the width sets the module size, so a tall picture keeps a square
    // code at the top with background below it.
    const int modules = code->width;
    const double moduleSize = (params.width - 2.0 * params.margin) / modules;
    painter.setBrush(params.foregroundColor);
    for (int i = 0; i < modules; ++i) {
        const unsigned char* row = code->data + static_cast<size_t>(i) * modules;
        for (int j = 0; j < modules; ++j) {
            if (row[j] & 0x01) {
                painter.drawRect(QRectF(params.margin + j * moduleSize, params.margin + i * moduleSize,
                                        moduleSize, moduleSize));
            }
        }
    }
    QRcode_free(code);

    if (logoImage != nullptr && !logoImage->isNull()) {
        const double side = (params.width - 2.0 * params.margin) * logoRatio;
        const double x = (params.width - side) / 2;
        const double y = (params.height - side) / 2;
        painter.setBrush(params.backgroundColor);
        painter.drawRoundedRect(QRectF(x - kPlatePadding, y - kPlatePadding, side + 2 * kPlatePadding,
                                       side + 2 * kPlatePadding),
                                kPlateRoundness, kPlateRoundness);
        painter.drawImage(QRectF(x, y, side, side), *logoImage);
    }
    painter.end();
    return picture;
}

QImage EncodeForScreen(const QString& text, int side, int margin, double pixelRatio) {
    // Level M keeps a projected code readable with a smudge or a glare on it; 8-bit
    // takes an address or a link as it is.
    QREncodeParams params;
    params.width = qRound(side * pixelRatio);
    params.height = params.width;
    params.margin = qRound(margin * pixelRatio);
    params.level = QR_ECLEVEL_M;
    params.mode = QR_MODE_8;
    params.caseSensitive = true;
    params.backgroundColor = Qt::white;
    params.foregroundColor = QColor(QStringLiteral("#1F2D3D"));
    QREncoder encoder;
    QImage image = encoder.Encode(text.toUtf8().constData(), params);
    if (!image.isNull())
        image.setDevicePixelRatio(pixelRatio);
    return image;
}

}  // namespace qj

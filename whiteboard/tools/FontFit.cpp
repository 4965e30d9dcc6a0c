#include "FontFit.h"

#include <QFontMetrics>
#include <QWidget>

QFont FontFit::Fit(const QWidget* widget, QFont font, int margin, const QString& text) {
    while (font.pointSize() > 1 &&
           widget->width() - margin < QFontMetrics(font).horizontalAdvance(text)) {
        font.setPointSize(font.pointSize() - 1);
    }
    return font;
}

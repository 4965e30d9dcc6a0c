#pragma once

#include <QFont>
#include <QString>

class QWidget;

// Shrinks a font one point at a time until text fits in the widget's current
// width less margin. The loop stops at 1 pt so that a widget narrower than
// its margin cannot drive the size to zero or below.
class FontFit {
public:
    static QFont Fit(const QWidget* widget, QFont font, int margin, const QString& text);
};

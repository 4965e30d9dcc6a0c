#pragma once

#include <QFont>
#include <QString>

class QBoxLayout;
class QColor;
class QPushButton;
class QWidget;

// Look shared by the stopwatch and countdown pages of the timer dialog.
class TimerPageLook {
public:
    static QFont MakeFont(const QString& family, int points, bool bold);
    static void SetTextColor(QWidget* widget, const QColor& color);

    // The "开始"/"重置" row under the digits; the start button toggles.
    static void AddStartResetRow(QWidget* page, QBoxLayout* layout, const char* startName,
                                 const char* resetName, QPushButton** start, QPushButton** reset);

    // Fits the reset button's text font to its width; the start button gets
    // the same font one point larger.
    static void FitButtonFonts(QPushButton* start, QPushButton* reset);
};

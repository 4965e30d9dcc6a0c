#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <functional>

#include "PumpUntil.h"

// A frameless window over the middle of a 1920x1080 screen painting vertical
// stripes at known screen columns, so grabs of the screen can be checked.
class PatternWindow : public QWidget {
public:
    static constexpr int kLeft = 760, kTop = 340, kSize = 400;
    // Stripe bounds in screen columns: [760,900) [900,960) [960,1020) [1020,1160).
    static constexpr int kBounds[5] = {760, 900, 960, 1020, 1160};

    PatternWindow();
    // Colours of the four stripes, left to right.
    void SetColours(const QColor (&colours)[4]);
    QColor ColourAtScreenX(int x) const;
    // Shows the window and waits until the screen really holds the pattern.
    bool ShowAndWait();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor colours_[4];
};

// Opens a frozen-screen tool with open (which takes the picture and covers
// the screen) and waits until grabbed is set, the picture filled and the
// tool on the screen at full size with the keyboard.
bool ShowAndWaitForGrab(QWidget& tool, const std::function<void()>& open, const bool& grabbed,
                        const QImage& picture);
// Colour distance small enough for lossy formats and smooth scaling.
bool Near(QRgb a, const QColor& b, int tolerance = 24);

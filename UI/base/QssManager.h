#pragma once

#include <QObject>
#include <QString>

class QLayout;
class QWidget;

// The primary screen's logical DPI / 96. Set once at start-up (from
// GetDpiScale) before any window exists; windows multiply their design
// sizes by it. 1.0 until set.
extern double g_dpiScale;

// Logical DPI of the primary screen / 96, computed at each call; 1.0 when
// there is no screen (no application object yet, or a headless start).
double GetDpiScale();

// Loads a window's style sheet and scales its pixel lengths to the screen.
// It has no state of its own and lives as a child of the widget it serves.
class QssManager : public QObject {
    Q_OBJECT
public:
    // scaleLayouts: scale the margins and spacing of every layout of the
    // parent widget and its descendants right away.
    explicit QssManager(QObject* parent, bool scaleLayouts = false);

    // Reads the file (UTF-8), scales it and sets it as the parent widget's
    // style sheet. Nothing is set when the file does not open or the parent
    // is not a widget.
    void Load(const QString& path);

    // Multiplies every number written directly before "px;" by the screen
    // factor, keeping fractions; unchanged when the factor is not above 1.
    static QString ScaleStyleSheet(const QString& text);
    // Multiplies every number written directly before "px;" by factor,
    // whatever the factor (also at or below 1).
    static QString ScaleStyleSheet(const QString& text, double factor);
    // Margins and spacing of the layout and its child layouts times the
    // factor, truncated (also when the factor is 1 or less).
    static void ScaleLayout(QLayout* layout);
    static void ScaleWidgetLayouts(QWidget* widget);
};

#pragma once

#include <QList>

class QObject;
class QWidget;

// What every frameless window of the program hands to the account and
// window-chrome module: the header properties it reads, then the request to
// install its chrome. Without the module loaded the request does nothing and
// the window stays a plain frameless window.
class DialogChrome {
public:
    // Number of the module's command that makes a window frameless.
    static constexpr int kMakeFramelessCommand = 100;

    // Sets "header_btns" (the given widgets, in order), "header_visible"
    // (false) and "header_height".
    static void SetHeader(QWidget* window, const QList<QObject*>& clickable, int headerHeight);
    // Same, without "header_btns" (windows whose title row has no buttons).
    static void SetHeader(QWidget* window, int headerHeight);
    // Asks the module to install its chrome; the answer is dropped. Must come
    // after the header properties, which the module reads while installing.
    static void MakeFrameless(QWidget* window);

    // Registers this library's style sheets and pictures (":/qss/dialog/...",
    // ":/image/...") once per process. Every dialog calls it before loading
    // its style sheet: a static library's resources are otherwise dropped by
    // the linker when nothing refers to them.
    static void UseResources();
};

#pragma once

class QFrame;
class QString;
class QVBoxLayout;
class QWidget;

// Skeleton of the tool bar's pop-up menus: a frame filling the menu through
// a margin-less grid, a margin-less column inside it for the choices, and
// frameless pop-up window flags without a window-manager shadow.
class PopupMenuFrame {
public:
    // Returns the column; *frame receives the frame named frameName. title is
    // the menu's window title.
    static QVBoxLayout* Build(QWidget* menu, const QString& title, const char* gridName, const char* frameName,
                              QFrame** frame);
};

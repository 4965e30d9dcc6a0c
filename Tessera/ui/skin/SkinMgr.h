#pragma once

#include <QObject>
#include <QString>

class QWidget;

// Applies the module's style sheets by a small id, with every one-to-four
// digit "px" length scaled to the screen's logical DPI (truncated). One
// process-wide instance, GUI thread only.
class SkinMgr : public QObject {
    Q_OBJECT

public:
    // Ids of the skin table.
    enum SkinId { UserDialog = 0, UpdateDialog = 1, TitleBlack = 4 };

    static SkinMgr* instance();

    // Sets the scaled sheet of id on the widget; an unknown id does nothing,
    // a sheet that cannot be read clears the widget's sheet.
    void applySkin(int id, QWidget* widget);
    // The scaled sheet text, or an empty text when the file cannot be opened.
    QString readSkin(QString path);
    // The line with each match of "[0-9]{1,4}px" replaced by the number times
    // factor, truncated toward zero.
    QString scalePxValues(QString line, double factor);

    // Logical DPI of the primary screen / 96, fixed at the first call that
    // finds a screen (1 before there is one).
    static double screenScale();

private:
    SkinMgr();
};

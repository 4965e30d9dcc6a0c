#pragma once

#include <QList>
#include <QObject>
#include <QPixmap>

class QEvent;
class QWidget;

// Gives a frameless window a soft drop shadow and a white body with a faint
// border. No extra window: the window itself turns translucent, keeps a band
// of shadowWidth() pixels on every side through its contents margins, and
// the band is painted from eight small images before the window paints.
// A child of the window; GUI thread only.
class ShadowProxy : public QObject {
    Q_OBJECT

public:
    explicit ShadowProxy(QWidget* window);
    ~ShadowProxy() override;

    // Band of 5 pixels when visible, none otherwise (maximised windows).
    void setShadowVisible(bool visible);
    void paintShadow();

    int shadowWidth() const { return shadowSize; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum ImageIndex { Left, Right, Top, Bottom, LeftTop, RightTop, LeftBottom, RightBottom, ImageCount };

    QWidget* window;
    QList<QPixmap> images;
    int shadowSize;
};

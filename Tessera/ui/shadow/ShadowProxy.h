#pragma once

#include <QList>
#include <QObject>
#include <QPixmap>

class QEvent;
class QWidget;

// Gives a frameless window a soft drop shadow and a white body with a faint
// border. No extra window: the window keeps a band of shadowWidth() pixels
// on every side through its contents margins, and the band is painted from
// eight small images before the window paints. With a compositing manager
// the window is translucent and the shadow falls on what lies below; without
// one the band is painted on an opaque white ground (translucent pixels
// would show black there). A child of the window; GUI thread only.
class ShadowProxy : public QObject {
    Q_OBJECT

public:
    explicit ShadowProxy(QWidget* window);
    ~ShadowProxy() override;

    // Band of 5 pixels when visible, none otherwise (maximised windows).
    void setShadowVisible(bool visible);
    void paintShadow();

    int shadowWidth() const { return shadowSize; }
    // Whether the band is see-through (a compositing manager was running
    // when the window got its shadow).
    bool isTranslucent() const { return translucent; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum ImageIndex { Left, Right, Top, Bottom, LeftTop, RightTop, LeftBottom, RightBottom, ImageCount };

    QWidget* window;
    QList<QPixmap> images;
    int shadowSize;
    bool translucent;
};

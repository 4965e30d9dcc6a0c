#pragma once

#include <QWidget>

// The busy sign of the loading window: an arc in the theme colour turning
// round a pale ring. Painted rather than a picture, so it stays crisp at any
// scale; it turns only while it is shown.
class LoadingSpinner : public QWidget {
    Q_OBJECT
public:
    explicit LoadingSpinner(QWidget* parent = nullptr);

    // Degrees the arc has turned; for tests.
    int Angle() const { return angle_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int timerId_ = 0;
    int angle_ = 0;
};

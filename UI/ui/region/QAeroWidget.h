#pragma once

#include <QWidget>

// The program's translucent window base. Blur and glass behind a window are
// the compositing manager's business on this platform, so the effect kind
// only decides whether the window is translucent and how it clears itself.
class QAeroWidget : public QWidget {
public:
    enum EffectKind { kNone = 0, kGlass = 1, kBlurBehind = 2, kFramelessTranslucent = 3 };

    explicit QAeroWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // kFramelessTranslucent makes the window frameless alone (replacing its
    // other flags); every kind but kNone makes the background translucent.
    void SetEffect(int kind);
    int CurrentEffect() const { return effect_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int effect_ = kBlurBehind;
    int fillAlpha_ = 0;
};

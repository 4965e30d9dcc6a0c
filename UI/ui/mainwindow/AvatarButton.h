#pragma once

#include <QImage>
#include <QPushButton>

// The title-bar button that shows the signed-in user's picture as a round
// avatar: the picture under a mask in the title bar's colour with a clear
// circle in its middle. Without a picture it paints as a plain button.
class AvatarButton : public QPushButton {
public:
    explicit AvatarButton(QWidget* parent = nullptr);

    // Loads the picture (PNG when the path ends in ".png", any case; JPEG
    // otherwise); a file that does not load leaves the picture null.
    void SetImage(const QString& path);
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage mask_;
    QImage picture_;
};

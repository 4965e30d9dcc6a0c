#include "AvatarButton.h"

#include <QPainter>

#include "MainWindowResources.h"
#include "QssManager.h"

AvatarButton::AvatarButton(QWidget* parent) : QPushButton(parent)
{
    MainWindowResources::Use();
    const int side = static_cast<int>(45 * g_dpiScale);
    setFixedSize(side, side);
    mask_.load(QStringLiteral(":/image/main-title-widget/avatar_mask.png"));
}

void AvatarButton::SetImage(const QString& path)
{
    const char* format = path.toLower().endsWith(QLatin1String(".png")) ? "png" : "jpg";
    picture_.load(path, format);
    update();
}

void AvatarButton::paintEvent(QPaintEvent* event)
{
    if (picture_.isNull()) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), Qt::transparent);
    painter.drawImage(rect(), picture_);
    painter.drawImage(rect(), mask_.scaled(width(), height(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

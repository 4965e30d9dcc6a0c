#include "ItemButton.h"

#include <QLabel>
#include <QVBoxLayout>

#include "QssManager.h"

ItemButton::ItemButton() : QPushButton(nullptr), label_icon(new QLabel), label_adminName(new QLabel)
{
    label_icon->setObjectName(QStringLiteral("label_icon"));
    label_adminName->setObjectName(QStringLiteral("label_adminName"));
    label_adminName->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // Share names come from the network.
    label_adminName->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_icon);
    layout->addWidget(label_adminName);
    layout->setContentsMargins(0, static_cast<int>(10 * g_dpiScale), 0, static_cast<int>(6 * g_dpiScale));
    layout->setSpacing(static_cast<int>(6 * g_dpiScale));
    ApplyLook(false);
    connect(this, &QPushButton::toggled, this, &ItemButton::slotToggled);
}

void ItemButton::ApplyLook(bool highlighted)
{
    highlighted_ = highlighted;
    if (highlighted) {
        label_icon->setStyleSheet(tr("image:url(:/image/homewideget/share_image_check.png);"));
        label_adminName->setStyleSheet(tr("color: #FFFFFF;"));
    } else {
        label_icon->setStyleSheet(tr("image:url(:/image/homewideget/share_image.png);"));
        label_adminName->setStyleSheet(tr("color: #999999;"));
    }
}

void ItemButton::slotToggled(bool checked) { ApplyLook(checked); }

void ItemButton::enterEvent(QEvent* event)
{
    ApplyLook(true);
    QPushButton::enterEvent(event);
}

void ItemButton::leaveEvent(QEvent* event)
{
    ApplyLook(isChecked());
    QPushButton::leaveEvent(event);
}

void ItemButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    emit sigDoubleClicked();
}

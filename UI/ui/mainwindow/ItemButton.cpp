/*
 * Stacks an icon label and a name label in a layout, with lock and same-name marks as unlaid
 * children placed by hand over them. SetEntry stores the host and refreshes text, tool tip and
 * marks only when something differs. resizeEvent re-wraps the name for the new width and re-places
 * the marks. The look follows the pointer and the checked state: entering highlights, and leaving
 * or toggling falls back to the checked state.
 */
#include "ItemButton.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

#include "AdminButtonsForm.h"
#include "QssManager.h"
#include "TextLines.h"

namespace {

// Truncates toward zero: 6 at scale 1.25 is 7.5 and gives 7.
int Scaled(int length) { return static_cast<int>(length * g_dpiScale); }

}  // namespace

// The icon and name labels get their parent when the layout takes them. The two marks are children
// at once, since no layout places them.
ItemButton::ItemButton()
    : QPushButton(nullptr),
      label_icon(new QLabel),
      label_adminName(new QLabel),
      label_lock(new QLabel(this)),
      label_sameName(new QLabel(this))
{
    label_icon->setObjectName(QStringLiteral("label_icon"));
    label_adminName->setObjectName(QStringLiteral("label_adminName"));
    label_adminName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Share names come from the network.
    label_adminName->setTextFormat(Qt::PlainText);
    label_lock->setObjectName(QStringLiteral("label_lock"));
    label_lock->setToolTip(tr("已锁定"));
    label_lock->hide();
    label_sameName->setObjectName(QStringLiteral("label_same_name"));
    label_sameName->setText(tr("同名"));
    label_sameName->setAlignment(Qt::AlignCenter);
    label_sameName->hide();
    // The marks sit over the icon; a click on them is a click on the entry.
    label_lock->setAttribute(Qt::WA_TransparentForMouseEvents);
    label_sameName->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_icon);
    layout->addWidget(label_adminName);
    layout->setContentsMargins(0, Scaled(6), 0, Scaled(4));
    layout->setSpacing(Scaled(3));
    ApplyLook(false);
    connect(this, &QPushButton::toggled, this, &ItemButton::slotToggled);
}

QString ItemButton::TwoLines(const QString& name, const QFont& font, int width)
{
    const QFontMetrics metrics(font);
    // A width of zero or less, or a name that already fits, comes back unchanged.
    if (width <= 0 || metrics.horizontalAdvance(name) <= width)
        return name;
    // At least one character goes on the first line, so the split always moves forward even when
    // the width fits no character.
    const int cut = qMax(1, TextLines::FirstLineLength(name, font, width));
    const QString rest = name.mid(cut).trimmed();
    const QString head = name.left(cut).trimmed();
    // When only spaces follow the cut, the head alone is returned, with no line break.
    return rest.isEmpty() ? head : head + QLatin1Char('\n') + metrics.elidedText(rest, Qt::ElideRight, width);
}

void ItemButton::SetEntry(const ShareHostInfo& host, bool sameName)
{
    // Every field the widgets show is compared. The first call never matches because shown_ starts
    // false.
    const bool same = shown_ && sameName == sameName_ && host.ip == host_.ip && host.port == host_.port &&
                      host.name == host_.name && host.hostName == host_.hostName && host.locked == host_.locked;
    if (same)
        return;
    host_ = host;
    sameName_ = sameName;
    shown_ = true;
    // The style sheet fixes the button's size when it is polished.
    ensurePolished();
    label_adminName->ensurePolished();
    const QString name = AdminButtonsForm::DisplayName(host.name);
    label_adminName->setText(TwoLines(name, label_adminName->font(), width()));
    QStringList tip{name, tr("地址：%1").arg(host.ip)};
    if (!host.hostName.isEmpty())
        tip << tr("电脑：%1").arg(host.hostName);
    if (host.locked)
        tip << tr("已锁定");
    if (sameName)
        tip << tr("列表中有同名的共享，请按地址分辨");
    // Names come from anyone on the network: the tool tip shows their characters, never markup.
    setToolTip(PeerText::ToolTip(tip.join(QLatin1Char('\n'))));
    label_lock->setVisible(host.locked);
    label_sameName->setVisible(sameName);
    PlaceMarks();
}

void ItemButton::PlaceMarks()
{
    // The icon's picture is centred in its label, 32x26 at design size.
    const QRect icon = label_icon->geometry();
    const QPoint centre = icon.center();
    const int lock = Scaled(14);
    // The 14-pixel square ends near the picture's right edge, centre plus 16 of a 32-wide picture.
    // At scale 1 it spans centre.x+8 to centre.x+21 horizontally, with its bottom on the icon
    // label's bottom.
    label_lock->setGeometry(centre.x() + Scaled(16) - lock / 2 - 1, icon.bottom() - lock + 1, lock, lock);
    label_sameName->adjustSize();
    // adjustSize first gives the mark its text's size, so it sits flush in the button's top right
    // corner.
    label_sameName->move(width() - label_sameName->width(), 0);
    // Raised over the layout's labels so the marks are drawn on top.
    label_lock->raise();
    label_sameName->raise();
}

void ItemButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    if (shown_) {
        // The name's lines depend on the width.
        const QString name = AdminButtonsForm::DisplayName(host_.name);
        label_adminName->setText(TwoLines(name, label_adminName->font(), width()));
    }
    // Placed on every resize, even before any entry, because the icon label's geometry is only
    // known after layout.
    PlaceMarks();
}

void ItemButton::ApplyLook(bool highlighted)
{
    highlighted_ = highlighted;
    if (highlighted) {
        // Only the icon picture and the name's colour change between the two looks.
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
    // Leaving keeps the highlight only for the checked entry.
    ApplyLook(isChecked());
    QPushButton::leaveEvent(event);
}

void ItemButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base handler is not called; the signal alone answers a double click.
    Q_UNUSED(event);
    emit sigDoubleClicked();
}

/*
 * Tracks hover and press through an event filter the button installs on itself, and picks one of
 * six icon paths from that state and the checked flag. Toggling re-picks with the new checked
 * value. Each event the filter knows re-picks as well.
 */
#include "IconButton.h"

#include <QEvent>
#include <QIcon>

IconButton::IconButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::toggled, this, [this](bool checked) { UpdateIcon(State(), checked); });
    installEventFilter(this);
}

int IconButton::State() const { return pressed_ ? 2 : (hovered_ ? 1 : 0); }

void IconButton::UpdateIcon(int state, bool checked)
{
    const QString* paths[2][3] = {{&normalIcon, &hoverIcon, &pressedIcon},
                                  {&checkedNormalIcon, &checkedHoverIcon, &checkedPressedIcon}};
    if (state < 0 || state > 2)
        return;
    // Example: hovered and checked gives state 1 in row 1, which is checkedHoverIcon; an empty
    // path keeps whatever icon was set last.
    const QString& path = *paths[checked ? 1 : 0][state];
    if (path.isEmpty())
        return;
    current_ = path;
    setIcon(QIcon(path));
}

bool IconButton::eventFilter(QObject* watched, QEvent* event)
{
    if (qobject_cast<QPushButton*>(watched)) {
        bool known = true;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            pressed_ = true;
            break;
        case QEvent::MouseButtonRelease:
            pressed_ = false;
            break;
        case QEvent::Enter:
            hovered_ = true;
            break;
        case QEvent::Leave:
            hovered_ = false;
            break;
        // Show changes no flag but still re-picks, so the right picture is set when the button
        // first appears.
        case QEvent::Show:
            break;
        default:
            known = false;
        }
        if (known)
            UpdateIcon(State(), isChecked());
    }
    // The event is never consumed here: the button still gets every press, release, enter and
    // leave.
    return QPushButton::eventFilter(watched, event);
}

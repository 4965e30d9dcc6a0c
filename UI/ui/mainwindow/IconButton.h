#pragma once

#include <QPushButton>
#include <QString>

// A push button whose icon follows its state: normal, hovered or pressed,
// each with an unchecked and a checked picture. Empty paths leave the icon
// as it is.
class IconButton : public QPushButton {
    Q_OBJECT
public:
    explicit IconButton(QWidget* parent = nullptr);

    // state 0 normal, 1 hovered, 2 pressed; other states do nothing.
    void UpdateIcon(int state, bool checked);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The picture last set by UpdateIcon (empty before).
    QString CurrentIconPath() const { return current_; }

    QString normalIcon, hoverIcon, pressedIcon;
    QString checkedNormalIcon, checkedHoverIcon, checkedPressedIcon;

private:
    int State() const;

    bool hovered_ = false;
    bool pressed_ = false;
    QString current_;
};

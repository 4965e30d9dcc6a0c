#pragma once

#include <QObject>

// Swallows wheel events so that scrolling the settings page over a combo box
// neither scrolls the page nor changes the selection.
class DisableWheel : public QObject {
    Q_OBJECT
public:
    explicit DisableWheel(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

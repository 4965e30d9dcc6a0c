#pragma once

#include <QObject>

// Application-wide filter: the Space key never presses or releases a push
// button (mouse clicks and Enter still do).
class SpaceKeyFilter : public QObject {
    Q_OBJECT
public:
    explicit SpaceKeyFilter(QObject* parent = nullptr) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

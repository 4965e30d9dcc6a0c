// What the user is told of the LAN's service discovery, which finds shares and
// announces this program's own: at the start, what is missing (the daemon not running,
// packages not installed), unless the user asked not to be told again; then, while
// browsing or announcing fails and the service has come up since, an offer to restart
// the program, which picks the service up only when it starts. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "SettingsUtil.h"

class DiscoveryServiceCheck;
class QWidget;

class DiscoveryNotice : public QObject {
    Q_OBJECT
public:
    // Between the start and the first check, and between two looks at a failing use.
    static constexpr int kCheckDelayMs = 2000;

    // How the program uses discovery now: whether what it does fails, and whether it
    // browses for shares (else it announces its own).
    struct Use {
        bool failing = false;
        bool browsing = false;
    };

    // settings keep whether the user asked not to be told again.
    DiscoveryNotice(ProgramSettings settings, std::function<Use()> use, QObject* parent = nullptr);
    ~DiscoveryNotice() override;

    // What tells whether the service runs (the system's unless set before CheckService).
    void SetCheck(std::unique_ptr<DiscoveryServiceCheck> check);
    // The window the messages are shown over.
    void SetWindow(QWidget* window) { window_ = window; }

    // Checks the service now, tells the user what is missing, and then watches the use.
    void CheckService();

private:
    void CheckUse();

    const ProgramSettings settings_;
    std::function<Use()> use_;
    std::unique_ptr<DiscoveryServiceCheck> check_;
    QPointer<QWidget> window_;
    // The avahi notice while it is up.
    QPointer<QWidget> notice_;
    // The service was missing at the start check and the user was told.
    bool serviceMissing_ = false;
};

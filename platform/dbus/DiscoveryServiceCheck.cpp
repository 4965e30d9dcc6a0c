/*
 * Combines a subclass's three probes into the public answers; each call asks the probes afresh,
 * and Create always hands out the Avahi check with its defaults.
 */
#include "DiscoveryServiceCheck.h"

#include "AvahiServiceCheck.h"

bool DiscoveryServiceCheck::Ready() { return DaemonAnswers() && LibraryLoads(); }

QStringList DiscoveryServiceCheck::MissingPackages() {
    QStringList packages;
    if (!DaemonAnswers() && !DaemonInstalled())
        packages << kDaemonPackage;
    if (!LibraryLoads())
        packages << kLibraryPackage;
    return packages;
}

bool DiscoveryServiceCheck::DaemonStopped() { return !DaemonAnswers() && DaemonInstalled(); }

std::unique_ptr<DiscoveryServiceCheck> DiscoveryServiceCheck::Create() {
    return std::make_unique<AvahiServiceCheck>();
}

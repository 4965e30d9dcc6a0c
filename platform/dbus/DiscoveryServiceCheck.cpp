#include "DiscoveryServiceCheck.h"

#include "AvahiServiceCheck.h"

QStringList DiscoveryServiceCheck::MissingPackages() {
    QStringList packages;
    if (!DaemonAnswers())
        packages << kDaemonPackage;
    if (!LibraryLoads())
        packages << kLibraryPackage;
    return packages;
}

std::unique_ptr<DiscoveryServiceCheck> DiscoveryServiceCheck::Create() {
    return std::make_unique<AvahiServiceCheck>();
}

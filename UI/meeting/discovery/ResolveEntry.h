// One service reported by the browse, followed from resolve to address.
#pragma once

#include "ServiceRefHolder.h"

#include <QtGlobal>

#include <string>

struct ResolveEntry {
    enum Stage { kResolving = 0, kLookingUpAddress = 1, kComplete = 2 };

    ServiceRefHolder reference;  // the current operation: the resolve, then the address lookup
    int socket = -1;             // the reference's socket, -1 when there is none
    std::string name;
    std::string address;
    quint16 port = 0;
    bool lock = false;
    int stage = kResolving;
};

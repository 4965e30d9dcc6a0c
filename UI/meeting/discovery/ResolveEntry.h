// One service reported by the browse, followed from resolve to address, and then kept
// up to date through a resolve left open on it.
#pragma once

#include "ServiceRefHolder.h"

#include <QtGlobal>

#include <cstdint>
#include <string>

struct ResolveEntry {
    enum Stage {
        kWaiting = 0,           // known by name only, until a place on the list and a lookup are free
        kResolving = 1,         // the resolve runs
        kLookingUpAddress = 2,  // the address lookup runs
        kComplete = 3,          // reported; reference, when set, is the resolve that follows its TXT record
        kFailed = 4,            // no answer in time, or a failure; tried again later
    };

    ServiceRefHolder reference;  // the current operation, empty when there is none
    int socket = -1;             // the reference's socket, -1 when there is none
    std::string name;
    std::string regtype;
    std::string domain;
    uint32_t interfaceIndex = 0;
    std::string hostTarget;
    std::string address;
    quint16 port = 0;
    bool lock = false;
    int stage = kWaiting;
    // Resolving, looking up: when to give up. Failed: when to try again. Complete: the
    // earliest moment to open a resolve that follows it.
    int64_t deadlineNs = 0;
    // Reported by the current browse (a browse made anew reports each service again).
    bool confirmed = true;
    // When the service was first announced, in the browser's count of announcements: the
    // latest is looked up first. Lookups that failed, and how many: those go last.
    uint64_t sighting = 0;
    int failures = 0;
    // A lookup of it has answered once: it is a share, not a name nothing answers for.
    bool answered = false;
    // It had its quick look (a first lookup given a short time while many names wait),
    // and the running lookup is one.
    bool lookedQuickly = false;
    bool quickLook = false;

    // Reported, or on its way to be: holds a place on the list. A failed lookup holds
    // none, so that services no lookup finds (a flood's leftovers) leave room for others.
    bool Listed() const { return stage == kComplete || LookingUp(); }
    bool LookingUp() const { return stage == kResolving || stage == kLookingUpAddress; }
};

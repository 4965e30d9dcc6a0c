// One service reported by the browse, followed from resolve to address, and then kept
// up to date through a resolve left open on it.
#pragma once

#include "ServiceRefHolder.h"

#include <QtGlobal>

#include <unistd.h>

#include <cstdint>
#include <string>

// Sole owner of the socket that checks a share's host: a connection to its port.
class HostCheckSocket {
public:
    HostCheckSocket() = default;
    ~HostCheckSocket() { Reset(); }
    HostCheckSocket(HostCheckSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    HostCheckSocket& operator=(HostCheckSocket&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    HostCheckSocket(const HostCheckSocket&) = delete;
    HostCheckSocket& operator=(const HostCheckSocket&) = delete;

    void Take(int fd) {
        Reset();
        fd_ = fd;
    }
    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct ResolveEntry {
    enum Stage {
        kWaiting = 0,           // known by name only, until a place on the list and a lookup are free
        kResolving = 1,         // the resolve runs
        kLookingUpAddress = 2,  // the address lookup runs
        kComplete = 3,          // reported; reference, when set, is the resolve that follows its TXT record
        kFailed = 4,            // no answer in time, or a failure; tried again later
        kCheckingHost = 5,      // found again after its host did not answer: listed once the host does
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
    // The check of its host (a connection to its address and port) while one runs, and
    // when it is given up. A check is due when asked for (a session with the share ended
    // from its side, or could not reach it) or when the followed resolve lost its records.
    HostCheckSocket check;
    int64_t checkDeadlineNs = 0;
    bool checkDue = false;
    // Its host did not answer the last check: the daemon may still hold its records (a
    // goodbye lost on the way), so a lookup that finds it again lists it only once its
    // host answers a check.
    bool hostGone = false;
    // When its host was last checked while the list was full, or answered a check (0:
    // never); those checked longest ago are checked first to make room.
    int64_t checkedNs = 0;

    // Reported, or on its way to be: holds a place on the list. A failed lookup holds
    // none, so that services no lookup finds (a flood's leftovers) leave room for others.
    bool Listed() const { return stage == kComplete || LookingUp(); }
    bool LookingUp() const { return stage == kResolving || stage == kLookingUpAddress || stage == kCheckingHost; }
};

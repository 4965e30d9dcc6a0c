// Holds the machine's sleep back while a session runs, so that its end can still tell
// the members and finish the recording once the system announced the sleep: the
// system waits (up to a limit of its own) until every holder let go.
#pragma once

#include <memory>

class SleepInhibitor {
public:
    virtual ~SleepInhibitor() = default;

    // Takes the hold; nothing when it is held or being asked for already. Returns at
    // once: the system's answer comes later, and a Release before it lets go of it.
    virtual void Hold() = 0;
    // Lets go of the hold, or of the one still being asked for; nothing when none.
    virtual void Release() = 0;
    // Whether the system granted the hold and it has not been let go.
    virtual bool Held() const = 0;

    // The system's inhibitor (logind on the system bus).
    static std::unique_ptr<SleepInhibitor> Create();
};

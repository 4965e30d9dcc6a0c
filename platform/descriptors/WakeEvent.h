// Wakes a thread that sleeps in poll: any thread calls Notify, the sleeping thread
// watches Fd for POLLIN and calls Clear once it is awake. Notifications before Clear
// fold into one wake-up.
#pragma once

class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // False when the system gave no descriptor (Notify and Clear then do nothing).
    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Any thread, never blocks.
    void Notify();
    void Clear();

private:
    int fd_ = -1;
};

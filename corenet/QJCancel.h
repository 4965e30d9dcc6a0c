#pragma once

#include <mutex>
#include <set>

namespace QJ_Client {

// Ends requests in flight from another thread. A transfer given a Cancel
// returns with status 42 ("cancelled") as soon as cancel() is called, even
// while it waits on a silent server: the sockets it holds are shut down, so
// nobody has to wait out a time limit. Once cancelled it stays cancelled,
// and transfers started with it afterwards end at once.
class Cancel {
public:
    void cancel();
    bool isCancelled() const;

    // Used by the transfer: registers a socket it opened; false (socket not
    // taken) when already cancelled. removeSocket before the socket closes.
    bool addSocket(int fd);
    void removeSocket(int fd);

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    std::set<int> m_sockets;
};

} // namespace QJ_Client

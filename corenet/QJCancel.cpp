#include "QJCancel.h"

#include <sys/socket.h>

namespace QJ_Client {

void Cancel::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    // Wakes a transfer blocked on the socket; the descriptor stays open and
    // is closed by its owner, so its number cannot be reused meanwhile.
    for (int fd : m_sockets)
        ::shutdown(fd, SHUT_RDWR);
}

bool Cancel::isCancelled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

bool Cancel::addSocket(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cancelled)
        return false;
    m_sockets.insert(fd);
    return true;
}

void Cancel::removeSocket(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.erase(fd);
}

} // namespace QJ_Client

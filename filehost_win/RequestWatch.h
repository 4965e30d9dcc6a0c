// Hangs up connections whose request has not arrived whole in time. The HTTP library's
// own time-out counts from the last byte received, so a client trickling one header
// byte every few seconds would hold its connection, and the thread serving it, for as
// long as it liked.
//
// The server reports each connection's start (with its socket), the moment its request
// is whole, and its end; the reports may come in any order from any thread. A watch
// thread shuts the socket of every connection still without a whole request at its
// deadline, which ends the connection in the library as a peer hang-up would.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

class RequestWatch {
public:
    explicit RequestWatch(std::chrono::milliseconds limit);
    ~RequestWatch();
    RequestWatch(const RequestWatch&) = delete;
    RequestWatch& operator=(const RequestWatch&) = delete;

    // key: anything unique to the connection while it lives.
    void Started(const void* key, int socket);
    void RequestWhole(const void* key);
    // Called before the socket is closed, so the watch never touches a reused descriptor.
    void Ended(const void* key);

    // Connections hung up so far.
    int HungUp() const;

private:
    struct Entry {
        int socket = -1;
        sockaddr_storage peer{};
        socklen_t peerLength = 0;
        bool whole = false;
        std::chrono::steady_clock::time_point deadline;
    };

    void Run();

    const std::chrono::milliseconds limit_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::map<const void*, Entry> entries_;
    bool stopping_ = false;
    int hungUp_ = 0;
    std::thread thread_;
};

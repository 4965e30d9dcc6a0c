// The HTTP/1.1 side of filehost_win: GET "/download/<task_id>" streams the file of a
// registered task (never the whole file in memory) and reports its progress in percent,
// rising, ending with 100 once every byte has been handed to the connection; the task
// then ends. Anything else is 404. Binds 127.0.0.1 when QJ_LOOPBACK_ONLY=1, else every
// interface.
//
// Anyone on the LAN can reach the port, so a connection is taken only from an address
// that has a task open, at most kMaxConnectionsPerAddress at once; its request must be
// whole within kRequestLimit, and a task is served to its own address alone (404 for
// any other). One request per connection.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "FileTaskRegistry.h"
#include "RequestWatch.h"

struct MHD_Daemon;
struct MHD_Connection;

class FileHostServer {
public:
    static constexpr int kMaxConnectionsPerAddress = 4;
    static constexpr unsigned kMaxConnections = 256;
    static constexpr std::chrono::milliseconds kRequestLimit{10000};

    // taskId, percent; called from connection threads.
    using ProgressReport = std::function<void(const std::string&, int)>;

    FileHostServer(FileTaskRegistry* registry, ProgressReport report);
    ~FileHostServer();
    FileHostServer(const FileHostServer&) = delete;
    FileHostServer& operator=(const FileHostServer&) = delete;

    // Listens on a free port; false when the server cannot start.
    bool Start();
    uint16_t Port() const { return port_; }
    void Stop();

    // The numeric text of a peer address, IPv4-mapped IPv6 in its IPv4 form.
    static std::string AddressText(const sockaddr* address, socklen_t length);

private:
    struct Transfer;
    static int Handle(void* self, MHD_Connection* connection, const char* url, const char* method);
    static ssize_t Read(void* transfer, uint64_t position, char* buffer, size_t max);
    static void Finish(void* transfer);
    bool Accept(const sockaddr* address, socklen_t length);
    void Notify(MHD_Connection* connection, void** context, bool started);

    FileTaskRegistry* registry_;
    ProgressReport report_;
    std::unique_ptr<RequestWatch> watch_;
    // Open connections per address, counted as the library starts and ends them.
    std::mutex connectionsLock_;
    std::map<std::string, int> connections_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
};

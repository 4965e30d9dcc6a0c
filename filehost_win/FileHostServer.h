// The HTTP/1.1 side of filehost_win: GET "/download/<task_id>" streams the file of a
// registered task (never the whole file in memory) and reports its progress in percent,
// rising, ending with 100 once every byte has been handed to the connection; the task
// then ends. A request with "Range: bytes=N-" gets the rest of the file from byte N
// (206), so a download that broke off resumes where it stopped. Anything else is 404.
// Binds 127.0.0.1 when QJ_LOOPBACK_ONLY=1, else every interface.
//
// Anyone on the LAN can reach the port, so a connection is taken only from an address
// that has a task open; its request must be whole within kRequestLimit, and a task is
// served to its own address alone (404 for any other). One request per connection.
// Members behind one NAT address share it, so what is bounded per network (an IPv4
// address, an IPv6 /64) is only what is not yet proven: connections whose request has
// not yet named a task of theirs, kMaxUnprovenPerAddress at once. A request that names
// its task is served whatever else its network fetches; one task is fetched over at
// most kMaxTransfersPerTask connections at once (503 with Retry-After beyond, which the
// program's downloader waits out).
//
// A request may carry "?name=<the name shown>" (the join page's download links do): the
// reply then says to save it under that name (Content-Disposition, percent-encoded).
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
    static constexpr int kMaxUnprovenPerAddress = 32;
    static constexpr int kMaxTransfersPerTask = 2;
    static constexpr unsigned kMaxConnections = 256;
    static constexpr std::chrono::milliseconds kRequestLimit{10000};
    static constexpr size_t kMaxShownNameBytes = 1024;

    // The Content-Disposition that saves a download under shownName; empty for none.
    static std::string Disposition(const char* shownName);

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

private:
    struct Transfer;
    struct ConnectionState;
    static int Handle(void* self, MHD_Connection* connection, const char* url, const char* method);
    static ssize_t Read(void* transfer, uint64_t position, char* buffer, size_t max);
    static void Finish(void* transfer);
    bool Accept(const sockaddr* address, socklen_t length);
    void Notify(MHD_Connection* connection, void** context, bool started);
    // The connection's request named its own task: its network's bound no longer holds it.
    void Proven(MHD_Connection* connection);
    // False when the task already has its most transfers.
    bool StartTransfer(const std::string& taskId);
    void EndTransfer(const std::string& taskId);
    // Reports the task's progress when it is above what was reported.
    void Report(const std::string& taskId, int percent);

    FileTaskRegistry* registry_;
    ProgressReport report_;
    std::unique_ptr<RequestWatch> watch_;
    std::mutex connectionsLock_;
    // Connections per network whose request has not named a task of theirs yet, counted
    // as the library starts them and until they prove themselves or end.
    std::map<std::string, int> unproven_;
    // Transfers under way per task, and the highest percent reported for it (a resumed
    // transfer starts below what the broken one reported).
    struct TaskTransfers {
        int count = 0;
        int reported = -1;
    };
    std::map<std::string, TaskTransfers> transfers_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
};

// The HTTP/1.1 side of filehost_win: GET "/download/<task_id>" streams the file of a
// registered task (never the whole file in memory) and reports its progress in percent,
// rising, ending with 100 once every byte has been handed to the connection. Anything
// else is 404. Binds 127.0.0.1 when QJ_LOOPBACK_ONLY=1, else every interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "FileTaskRegistry.h"

struct MHD_Daemon;
struct MHD_Connection;

class FileHostServer {
public:
    // taskId, percent; called from connection threads.
    using ProgressReport = std::function<void(const std::string&, int)>;

    FileHostServer(const FileTaskRegistry* registry, ProgressReport report);
    ~FileHostServer();
    FileHostServer(const FileHostServer&) = delete;
    FileHostServer& operator=(const FileHostServer&) = delete;

    // Listens on a free port; false when the server cannot start.
    bool Start();
    uint16_t Port() const { return port_; }
    void Stop();

private:
    struct Transfer;
    static int Handle(void* self, MHD_Connection* connection, const char* url, const char* method);
    static ssize_t Read(void* transfer, uint64_t position, char* buffer, size_t max);
    static void Finish(void* transfer);

    const FileTaskRegistry* registry_;
    ProgressReport report_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
};

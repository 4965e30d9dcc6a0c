#include "FileHostServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char kPrefix[] = "/download/";

bool LoopbackOnly() {
    const char* value = std::getenv("QJ_LOOPBACK_ONLY");
    return value && std::strcmp(value, "1") == 0;
}

MHD_Result Reply(MHD_Connection* connection, unsigned int status) {
    static const char kBody[] = "not found\n";
    MHD_Response* response =
        MHD_create_response_from_buffer(sizeof(kBody) - 1, const_cast<char*>(kBody), MHD_RESPMEM_PERSISTENT);
    MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

}  // namespace

struct FileHostServer::Transfer {
    const FileTaskRegistry* registry;
    const ProgressReport* report;
    std::string taskId;
    int fd = -1;
    uint64_t size = 0;
    int reported = -1;
};

FileHostServer::FileHostServer(const FileTaskRegistry* registry, ProgressReport report)
    : registry_(registry), report_(std::move(report)) {}

FileHostServer::~FileHostServer() {
    Stop();
}

bool FileHostServer::Start() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(LoopbackOnly() ? INADDR_LOOPBACK : INADDR_ANY);
    auto handler = [](void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                      const char*, size_t*, void**) -> MHD_Result {
        return Handle(cls, connection, url, method) ? MHD_YES : MHD_NO;
    };
    daemon_ = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                                   MHD_USE_ERROR_LOG,
                               0, nullptr, nullptr, handler, this, MHD_OPTION_SOCK_ADDR, &address,
                               MHD_OPTION_CONNECTION_LIMIT, 64u, MHD_OPTION_CONNECTION_TIMEOUT, 120u,
                               MHD_OPTION_END);
    if (!daemon_) {
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : 0;
    return port_ != 0;
}

void FileHostServer::Stop() {
    if (daemon_) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
}

int FileHostServer::Handle(void* cls, MHD_Connection* connection, const char* url, const char* method) {
    auto* self = static_cast<FileHostServer*>(cls);
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
        return Reply(connection, MHD_HTTP_NOT_FOUND) == MHD_YES;
    }
    // The file comes from the task the program registered, never from the URL.
    const size_t prefixLength = sizeof(kPrefix) - 1;
    FileTaskRegistry::Task task;
    if (std::strncmp(url, kPrefix, prefixLength) != 0 || !self->registry_->Find(url + prefixLength, &task)) {
        return Reply(connection, MHD_HTTP_NOT_FOUND) == MHD_YES;
    }
    int fd = open(task.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            close(fd);
        }
        return Reply(connection, MHD_HTTP_NOT_FOUND) == MHD_YES;
    }
    auto* transfer = new Transfer{self->registry_, &self->report_, url + prefixLength, fd, uint64_t(st.st_size), -1};
    MHD_Response* response =
        MHD_create_response_from_callback(transfer->size, 64 * 1024, &FileHostServer::Read, transfer,
                                          &FileHostServer::Finish);
    if (!response) {
        Finish(transfer);
        return false;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/octet-stream");
    MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    if (transfer->size == 0) {
        (*transfer->report)(transfer->taskId, 100);
        transfer->reported = 100;
    }
    return result == MHD_YES;
}

ssize_t FileHostServer::Read(void* cls, uint64_t position, char* buffer, size_t max) {
    auto* transfer = static_cast<Transfer*>(cls);
    if (!transfer->registry->Contains(transfer->taskId)) {
        return MHD_CONTENT_READER_END_WITH_ERROR;  // cancelled while being fetched
    }
    if (position >= transfer->size) {
        return MHD_CONTENT_READER_END_OF_STREAM;
    }
    ssize_t n;
    do {
        n = pread(transfer->fd, buffer, max, off_t(position));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return MHD_CONTENT_READER_END_WITH_ERROR;  // the file shrank or cannot be read
    }
    int percent = int((position + uint64_t(n)) * 100 / transfer->size);
    if (percent > transfer->reported) {
        transfer->reported = percent;
        (*transfer->report)(transfer->taskId, percent);
    }
    return n;
}

void FileHostServer::Finish(void* cls) {
    auto* transfer = static_cast<Transfer*>(cls);
    close(transfer->fd);
    delete transfer;
}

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
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

std::string PeerOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) {
        return std::string();
    }
    const socklen_t length =
        info->client_addr->sa_family == AF_INET6 ? socklen_t(sizeof(sockaddr_in6)) : socklen_t(sizeof(sockaddr_in));
    return FileHostServer::AddressText(info->client_addr, length);
}

}  // namespace

struct FileHostServer::Transfer {
    FileTaskRegistry* registry;
    const ProgressReport* report;
    std::string taskId;
    int fd = -1;
    uint64_t size = 0;
    int reported = -1;
};

FileHostServer::FileHostServer(FileTaskRegistry* registry, ProgressReport report)
    : registry_(registry), report_(std::move(report)) {}

std::string FileHostServer::AddressText(const sockaddr* address, socklen_t length) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &v6, text, sizeof text);
        }
    }
    return text;
}

bool FileHostServer::Accept(const sockaddr* address, socklen_t length) {
    // Before a byte is read: nobody without a file waiting for it, and nobody more than
    // a few times over. Refusals are not logged, so a flood costs no log either.
    const std::string text = AddressText(address, length);
    if (text.empty() || !registry_->ServesAddress(text)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(connectionsLock_);
    auto it = connections_.find(text);
    return it == connections_.end() || it->second < kMaxConnectionsPerAddress;
}

void FileHostServer::Notify(MHD_Connection* connection, void** context, bool started) {
    if (started) {
        // The address is kept with the connection for its end, when the library may
        // already have let go of its own copy.
        auto* address = new std::string(PeerOf(connection));
        *context = address;
        {
            std::lock_guard<std::mutex> guard(connectionsLock_);
            ++connections_[*address];
        }
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info) {
            watch_->Started(connection, info->connect_fd);
        }
        return;
    }
    watch_->Ended(connection);
    std::unique_ptr<std::string> address(static_cast<std::string*>(*context));
    *context = nullptr;
    if (!address) {
        return;
    }
    std::lock_guard<std::mutex> guard(connectionsLock_);
    auto it = connections_.find(*address);
    if (it != connections_.end() && --it->second <= 0) {
        connections_.erase(it);
    }
}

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
    auto accept = [](void* cls, const sockaddr* peer, socklen_t length) -> MHD_Result {
        return static_cast<FileHostServer*>(cls)->Accept(peer, length) ? MHD_YES : MHD_NO;
    };
    auto notify = [](void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
        static_cast<FileHostServer*>(cls)->Notify(connection, context, code == MHD_CONNECTION_NOTIFY_STARTED);
    };
    watch_ = std::make_unique<RequestWatch>(kRequestLimit);
    daemon_ = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                                   MHD_USE_ERROR_LOG,
                               0, accept, this, handler, this, MHD_OPTION_SOCK_ADDR, &address,
                               MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_CONNECTION_TIMEOUT, 120u,
                               MHD_OPTION_NOTIFY_CONNECTION, static_cast<MHD_NotifyConnectionCallback>(notify), this,
                               MHD_OPTION_END);
    if (!daemon_) {
        watch_.reset();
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
    watch_.reset();
}

int FileHostServer::Handle(void* cls, MHD_Connection* connection, const char* url, const char* method) {
    auto* self = static_cast<FileHostServer*>(cls);
    self->watch_->RequestWhole(connection);
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
        return Reply(connection, MHD_HTTP_NOT_FOUND) == MHD_YES;
    }
    // The file comes from the task the program registered, never from the URL, and only
    // to the viewer it was offered to.
    const size_t prefixLength = sizeof(kPrefix) - 1;
    FileTaskRegistry::Task task;
    if (std::strncmp(url, kPrefix, prefixLength) != 0 || !self->registry_->Find(url + prefixLength, &task) ||
        task.address != PeerOf(connection)) {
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
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    if (transfer->size == 0) {
        (*transfer->report)(transfer->taskId, 100);
        transfer->reported = 100;
        self->registry_->Finish(transfer->taskId);
    }
    return result == MHD_YES;
}

ssize_t FileHostServer::Read(void* cls, uint64_t position, char* buffer, size_t max) {
    auto* transfer = static_cast<Transfer*>(cls);
    if (position >= transfer->size) {
        return MHD_CONTENT_READER_END_OF_STREAM;
    }
    if (!transfer->registry->Contains(transfer->taskId)) {
        return MHD_CONTENT_READER_END_WITH_ERROR;  // cancelled (the viewer left) while being fetched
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
    if (position + uint64_t(n) >= transfer->size) {
        transfer->registry->Finish(transfer->taskId);
    }
    return n;
}

void FileHostServer::Finish(void* cls) {
    auto* transfer = static_cast<Transfer*>(cls);
    close(transfer->fd);
    delete transfer;
}

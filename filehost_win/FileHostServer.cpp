#include "FileHostServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NetPolicy.h"
#include "PeerAddress.h"

namespace {

const char kPrefix[] = "/download/";

MHD_Result Reply(MHD_Connection* connection, unsigned int status) {
    static const char kNotFound[] = "not found\n";
    static const char kBusy[] = "busy, try again\n";
    static const char kBadRange[] = "range not satisfiable\n";
    const char* body = status == MHD_HTTP_SERVICE_UNAVAILABLE             ? kBusy
                       : status == MHD_HTTP_RANGE_NOT_SATISFIABLE ? kBadRange
                                                                          : kNotFound;
    MHD_Response* response =
        MHD_create_response_from_buffer(std::strlen(body), const_cast<char*>(body), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    if (status == MHD_HTTP_SERVICE_UNAVAILABLE) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "1");
    }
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
    return PeerAddress::Text(info->client_addr, length);
}

// The first byte a "Range: bytes=N-" or "bytes=N-M" header asks for (the rest of the
// file is sent either way); 0 without a header or for any other form, which gets the
// whole file as the standard allows.
uint64_t RangeStart(MHD_Connection* connection) {
    const char* range = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE);
    if (!range || std::strncmp(range, "bytes=", 6) != 0) {
        return 0;
    }
    const char* digits = range + 6;
    if (*digits < '0' || *digits > '9') {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long start = std::strtoull(digits, &end, 10);
    if (errno != 0 || *end != '-' || std::strchr(end, ',') != nullptr) {
        return 0;
    }
    return start;
}

}  // namespace

struct FileHostServer::Transfer {
    FileHostServer* server;
    std::string taskId;
    int fd = -1;
    uint64_t size = 0;   // the whole file
    uint64_t start = 0;  // the first byte this response sends
    int reported = -1;
};

// What the server keeps of one connection for its life.
struct FileHostServer::ConnectionState {
    std::string address;
    std::string group;
    bool proven = false;
};

FileHostServer::FileHostServer(FileTaskRegistry* registry, ProgressReport report)
    : registry_(registry), report_(std::move(report)) {}

bool FileHostServer::Accept(const sockaddr* address, socklen_t length) {
    // Before a byte is read: nobody without a file waiting for it, and no network with
    // too many connections that have not yet asked for a file of theirs. Refusals are
    // not logged, so a flood costs no log either.
    const std::string text = PeerAddress::Text(address, length);
    if (text.empty() || !registry_->ServesAddress(text)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(connectionsLock_);
    auto it = unproven_.find(PeerAddress::Group(text));
    return it == unproven_.end() || it->second < kMaxUnprovenPerAddress;
}

void FileHostServer::Notify(MHD_Connection* connection, void** context, bool started) {
    if (started) {
        // Kept with the connection for its end, when the library may already have let
        // go of its own copy of the address.
        auto* state = new ConnectionState;
        state->address = PeerOf(connection);
        state->group = PeerAddress::Group(state->address);
        *context = state;
        {
            std::lock_guard<std::mutex> guard(connectionsLock_);
            ++unproven_[state->group];
        }
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info) {
            watch_->Started(connection, info->connect_fd);
        }
        return;
    }
    watch_->Ended(connection);
    std::unique_ptr<ConnectionState> state(static_cast<ConnectionState*>(*context));
    *context = nullptr;
    if (!state || state->proven) {
        return;
    }
    std::lock_guard<std::mutex> guard(connectionsLock_);
    auto it = unproven_.find(state->group);
    if (it != unproven_.end() && --it->second <= 0) {
        unproven_.erase(it);
    }
}

void FileHostServer::Proven(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* state = info ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
    if (!state || state->proven) {
        return;
    }
    state->proven = true;
    std::lock_guard<std::mutex> guard(connectionsLock_);
    auto it = unproven_.find(state->group);
    if (it != unproven_.end() && --it->second <= 0) {
        unproven_.erase(it);
    }
}

bool FileHostServer::StartTransfer(const std::string& taskId) {
    std::lock_guard<std::mutex> guard(connectionsLock_);
    TaskTransfers& task = transfers_[taskId];
    if (task.count >= kMaxTransfersPerTask) {
        return false;
    }
    ++task.count;
    return true;
}

void FileHostServer::EndTransfer(const std::string& taskId) {
    std::lock_guard<std::mutex> guard(connectionsLock_);
    auto it = transfers_.find(taskId);
    // Kept while the task is open: a later transfer of it resumes the reports above
    // what this one reported.
    if (it != transfers_.end() && --it->second.count <= 0 && !registry_->Contains(taskId)) {
        transfers_.erase(it);
    }
}

void FileHostServer::Report(const std::string& taskId, int percent) {
    {
        std::lock_guard<std::mutex> guard(connectionsLock_);
        int& reported = transfers_[taskId].reported;
        if (percent <= reported) {
            return;
        }
        reported = percent;
    }
    report_(taskId, percent);
}

FileHostServer::~FileHostServer() {
    Stop();
}

bool FileHostServer::Start() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(NetPolicy::LoopbackOnly() ? INADDR_LOOPBACK : INADDR_ANY);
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

std::string FileHostServer::Disposition(const char* shownName) {
    if (!shownName || !*shownName) return std::string();
    // Every byte but the unreserved ones percent-encoded (RFC 8187): nothing the name
    // holds can end the header or start another.
    static const char kHex[] = "0123456789ABCDEF";
    std::string header = "attachment; filename*=UTF-8''";
    const size_t length = std::min<size_t>(std::strlen(shownName), kMaxShownNameBytes);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(shownName[i]);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            header.push_back(char(c));
        } else {
            header.push_back('%');
            header.push_back(kHex[c >> 4]);
            header.push_back(kHex[c & 15]);
        }
    }
    return header;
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
    const std::string taskId = url + prefixLength;
    self->Proven(connection);
    self->registry_->Touch(taskId);
    int fd = open(task.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            close(fd);
        }
        return Reply(connection, MHD_HTTP_NOT_FOUND) == MHD_YES;
    }
    const uint64_t size = uint64_t(st.st_size);
    const uint64_t start = RangeStart(connection);
    if (start > 0 && start >= size) {
        close(fd);
        return Reply(connection, MHD_HTTP_RANGE_NOT_SATISFIABLE) == MHD_YES;
    }
    if (!self->StartTransfer(taskId)) {
        close(fd);
        return Reply(connection, MHD_HTTP_SERVICE_UNAVAILABLE) == MHD_YES;
    }
    auto* transfer = new Transfer{self, taskId, fd, size, start, -1};
    MHD_Response* response = MHD_create_response_from_callback(size - start, 64 * 1024, &FileHostServer::Read,
                                                               transfer, &FileHostServer::Finish);
    if (!response) {
        Finish(transfer);
        return false;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/octet-stream");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
    // The join page's link names the file as it showed it to its pupil, so that the
    // browser saves it under that name; the program's downloader names files itself.
    const std::string disposition =
        Disposition(MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "name"));
    if (!disposition.empty()) MHD_add_response_header(response, "Content-Disposition", disposition.c_str());
    if (start > 0) {
        char range[96];
        std::snprintf(range, sizeof range, "bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64, start, size - 1, size);
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, range);
    }
    MHD_Result result = MHD_queue_response(connection, start > 0 ? MHD_HTTP_PARTIAL_CONTENT : MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    if (size == 0) {
        self->Report(taskId, 100);
        self->registry_->Finish(taskId);
    }
    return result == MHD_YES;
}

ssize_t FileHostServer::Read(void* cls, uint64_t position, char* buffer, size_t max) {
    auto* transfer = static_cast<Transfer*>(cls);
    const uint64_t at = transfer->start + position;
    if (at >= transfer->size) {
        return MHD_CONTENT_READER_END_OF_STREAM;
    }
    // Each piece read counts as the viewer fetching: a transfer under way keeps its tasks.
    if (!transfer->server->registry_->Touch(transfer->taskId)) {
        return MHD_CONTENT_READER_END_WITH_ERROR;  // cancelled (the viewer left, or went idle) while being fetched
    }
    ssize_t n;
    do {
        n = pread(transfer->fd, buffer, max, off_t(at));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return MHD_CONTENT_READER_END_WITH_ERROR;  // the file shrank or cannot be read
    }
    const int percent = int((at + uint64_t(n)) * 100 / transfer->size);
    if (percent > transfer->reported) {
        transfer->reported = percent;
        transfer->server->Report(transfer->taskId, percent);
    }
    if (at + uint64_t(n) >= transfer->size) {
        transfer->server->registry_->Finish(transfer->taskId);
    }
    return n;
}

void FileHostServer::Finish(void* cls) {
    auto* transfer = static_cast<Transfer*>(cls);
    transfer->server->EndTransfer(transfer->taskId);
    close(transfer->fd);
    delete transfer;
}

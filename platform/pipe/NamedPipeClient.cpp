#include "NamedPipeClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PipeRuntimeDir.h"
#include "TimeUtil.h"

namespace {

// -1 when nothing listens yet (worth retrying), -2 when the peer is refused.
int ConnectTo(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
        std::fprintf(stderr, "pipe server %s runs as another user, refused\n", path.c_str());
        close(fd);
        return -2;
    }
    return fd;
}

}  // namespace

NamedPipeClient::NamedPipeClient(int readFd, int writeFd, NamedPipeCallback* callback)
    : readFd_(readFd), writeFd_(writeFd), callback_(callback) {}

NamedPipeClient::~NamedPipeClient() {
    Close();
}

std::unique_ptr<NamedPipeClient> NamedPipeClient::Connect(const std::string& channel, NamedPipeCallback* callback,
                                                          int timeoutMs) {
    std::string toServer = PipeRuntimeDir::SocketPath("to_server.", channel);
    std::string toClient = PipeRuntimeDir::SocketPath("to_client.", channel);
    if (toServer.empty() || toClient.empty()) {
        return nullptr;
    }
    int64_t deadline = NowMs() + timeoutMs;
    int writeFd = -1;
    int readFd = -1;
    for (;;) {
        if (writeFd < 0) {
            writeFd = ConnectTo(toServer);
        }
        if (writeFd >= 0 && readFd < 0) {
            readFd = ConnectTo(toClient);
        }
        if (writeFd == -2 || readFd == -2) {
            break;
        }
        if (writeFd >= 0 && readFd >= 0) {
            return std::unique_ptr<NamedPipeClient>(new NamedPipeClient(readFd, writeFd, callback));
        }
        if (NowMs() >= deadline) {
            break;
        }
        usleep(20 * 1000);
    }
    if (writeFd >= 0) {
        close(writeFd);
    }
    if (readFd >= 0) {
        close(readFd);
    }
    return nullptr;
}

int NamedPipeClient::Send(const void* data, int length) {
    if (length <= 0 || size_t(length) > PipeFrameReader::kMaxPayload) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(sendLock_);
    if (writeFd_ < 0) {
        return -1;
    }
    uint8_t header[4] = {uint8_t(uint32_t(length) >> 24), uint8_t(uint32_t(length) >> 16),
                         uint8_t(uint32_t(length) >> 8), uint8_t(length)};
    iovec parts[2] = {{header, sizeof(header)}, {const_cast<void*>(data), size_t(length)}};
    size_t total = sizeof(header) + size_t(length);
    size_t written = 0;
    while (written < total) {
        msghdr msg{};
        iovec rest[2];
        int count = 0;
        size_t skip = written;
        for (const iovec& part : parts) {
            if (skip >= part.iov_len) {
                skip -= part.iov_len;
                continue;
            }
            rest[count].iov_base = static_cast<char*>(part.iov_base) + skip;
            rest[count].iov_len = part.iov_len - skip;
            skip = 0;
            ++count;
        }
        msg.msg_iov = rest;
        msg.msg_iovlen = size_t(count);
        ssize_t n = sendmsg(writeFd_, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        written += size_t(n);
    }
    return length;
}

int NamedPipeClient::Poll(int timeoutMs) {
    if (!open_) {
        return -1;
    }
    pollfd fds[2] = {{readFd_, POLLIN, 0}, {writeFd_, POLLIN, 0}};
    int ready = poll(fds, 2, timeoutMs);
    if (ready < 0) {
        return errno == EINTR ? 0 : -1;
    }
    if (fds[0].revents != 0) {
        size_t space = reader_.FreeSpace();
        ssize_t n = space == 0 ? 0 : recv(readFd_, reader_.WritePointer(), space, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return 0;
        }
        if (n <= 0 || reader_.Commit(size_t(n), callback_) != PipeFrameReader::Result::kOk) {
            Close();
            return -1;
        }
    }
    if (fds[1].revents != 0) {
        // The program never writes here: readable means it hung up.
        char scratch[256];
        ssize_t n = recv(writeFd_, scratch, sizeof(scratch), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            Close();
            return -1;
        }
    }
    return 0;
}

void NamedPipeClient::Close() {
    open_ = false;
    if (readFd_ >= 0) {
        close(readFd_);
        readFd_ = -1;
    }
    std::lock_guard<std::mutex> guard(sendLock_);
    if (writeFd_ >= 0) {
        close(writeFd_);
        writeFd_ = -1;
    }
}

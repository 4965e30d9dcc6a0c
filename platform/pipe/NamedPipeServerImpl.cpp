/*
 * Runs the program's side of a channel over two Unix-domain sockets. Start binds a listening
 * socket for each direction. Poll first accepts one same-user peer on each socket, then parses
 * frames read from the reader socket and writes queued frames to the writer socket, all through
 * poll() on non-blocking descriptors. Any hard error, hang-up or invalid frame goes through
 * CloseAll, which closes every descriptor, empties both buffers and marks a started channel dead
 * for good. After that, Poll, Send and AppendPollFds refuse. Send only queues until both
 * directions are connected; the queue is flushed as soon as the second accept completes.
 */
#include "NamedPipeServerImpl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PipeRuntimeDir.h"

namespace {

// True when a live server already answers on `path` (another session holds the name).
bool SomeoneListens(const std::string& path) {
    // A successful connect means a server is accepting on the path. Any failure counts as nobody
    // listening, including a refused connect on a socket file left by a server that ended.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies the terminating NUL too; SocketPath already keeps the path shorter than sun_path.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    bool live = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return live;
}

}  // namespace

NamedPipeServerImpl::NamedPipeServerImpl(const std::string& name, NamedPipeCallback* callback)
    : NamedPipeServer(name, callback) {}

NamedPipeServerImpl::~NamedPipeServerImpl() {
    CloseAll();
}

bool NamedPipeServerImpl::Listen(Endpoint& endpoint, const char* prefix) {
    std::string path = PipeRuntimeDir::SocketPath(prefix, name_);
    if (path.empty()) {
        std::fprintf(stderr, "pipe server cannot place channel %s\n", name_.c_str());
        return false;
    }
    struct stat st;
    // lstat does not follow links, so a symlink or any non-socket at the path is refused rather
    // than removed.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || SomeoneListens(path)) {
            std::fprintf(stderr, "pipe %s is in use\n", path.c_str());
            return false;
        }
        // bind fails on an existing path, so a stale socket file nobody answers on is removed
        // first.
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        std::fprintf(stderr, "CreateNamedPipeW failed, error: %u.\n", unsigned(errno));
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A backlog of 1 is enough because each direction expects exactly one peer.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 1) != 0) {
        std::fprintf(stderr, "CreateNamedPipeW failed, error: %u.\n", unsigned(errno));
        close(fd);
        return false;
    }
    // The path is kept so StopListening can remove the file later.
    endpoint.path = path;
    endpoint.listenFd = fd;
    return true;
}

bool NamedPipeServerImpl::Start() {
    if (dead_) {
        return false;
    }
    // Start may be repeated after a partial failure: only a missing listener is retried, and a
    // connected endpoint is left alone.
    if (reader_.listenFd < 0 && !reader_.connected) {
        Listen(reader_, "to_server.");
    }
    if (writer_.listenFd < 0 && !writer_.connected) {
        Listen(writer_, "to_client.");
    }
    // For example, if to_server binds but to_client is in use, this returns false, and a later
    // Start retries only to_client.
    started_ = (reader_.listenFd >= 0 || reader_.connected) && (writer_.listenFd >= 0 || writer_.connected);
    return started_;
}

// Closing the listener and removing its file stops any second peer from connecting and frees the
// name; it does nothing when not listening.
void NamedPipeServerImpl::StopListening(Endpoint& endpoint) {
    if (endpoint.listenFd >= 0) {
        close(endpoint.listenFd);
        endpoint.listenFd = -1;
        unlink(endpoint.path.c_str());
    }
}

void NamedPipeServerImpl::CloseAll() {
    for (Endpoint* e : {&reader_, &writer_}) {
        StopListening(*e);
        if (e->fd >= 0) {
            close(e->fd);
            e->fd = -1;
        }
    }
    // dead_ is set only after a successful Start, so a failure before that still lets Start try
    // again.
    if (started_) {
        dead_ = true;
    }
    readBuffer_.Clear();
    writeBuffer_.Clear();
}

bool NamedPipeServerImpl::Accept(Endpoint& endpoint, const char* role) {
    int fd = accept4(endpoint.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        // These errors mean no peer is ready right now; the caller keeps polling.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
            return true;
        }
        std::fprintf(stderr, "accept client fail, error: %ld.\n", long(errno));
        return false;
    }
    ucred peer{};
    socklen_t size = sizeof(peer);
    // SO_PEERCRED reports the connecting process's credentials, which are compared with this
    // process's effective uid.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
        // Keep listening: a stranger must not be able to end the channel either.
        std::fprintf(stderr, "%s %s client of another user refused.\n", name_.c_str(), role);
        close(fd);
        return true;
    }
    endpoint.fd = fd;
    endpoint.connected = true;
    // Once a peer is accepted, no other process can take its place or reach the socket file.
    StopListening(endpoint);
    std::fprintf(stderr, "%s new %s client.\n", name_.c_str(), role);
    return true;
}

// Waits only on listeners whose direction is not yet connected, and always returns 0. A failure
// shows up as the channel going dead, which Poll turns into -1.
int NamedPipeServerImpl::PollAccept(int timeoutMs) {
    pollfd fds[2];
    Endpoint* owners[2];
    int count = 0;
    for (Endpoint* e : {&reader_, &writer_}) {
        if (!e->connected && e->listenFd >= 0) {
            fds[count] = {e->listenFd, POLLIN, 0};
            owners[count++] = e;
        }
    }
    int ready = poll(fds, nfds_t(count), timeoutMs);
    if (ready < 0) {
        if (errno == EINTR) {
            return 0;
        }
        CloseAll();
        std::fprintf(stderr, "pipe server accept failed\n");
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        if (!Accept(*owners[i], owners[i] == &reader_ ? "reader" : "writer")) {
            CloseAll();
            std::fprintf(stderr, "pipe server accept failed\n");
            return 0;
        }
    }
    // Frames that Send queued before both sides connected go out now.
    if (IsConnected() && writeBuffer_.Size() > 0) {
        Flush();
    }
    return 0;
}

void NamedPipeServerImpl::ReadAvailable() {
    // A full buffer means no frame can complete in it, so the channel is ended instead.
    size_t space = readBuffer_.FreeSpace();
    if (space == 0) {
        CloseAll();
        return;
    }
    ssize_t n = recv(reader_.fd, readBuffer_.WritePointer(), space, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    // A return of 0 means the helper closed its end.
    if (n <= 0) {
        CloseAll();
        return;
    }
    // Commit runs OnMessage for each complete frame inside this call, so the callback executes on
    // the thread calling Poll.
    if (readBuffer_.Commit(size_t(n), callback_) != PipeFrameReader::Result::kOk) {
        std::fprintf(stderr, "%s invalid frame, channel closed.\n", name_.c_str());
        CloseAll();
    }
}

void NamedPipeServerImpl::DrainWriteSide() {
    // The helper never writes on this socket; readable means it hung up (or misbehaves).
    char scratch[256];
    ssize_t n = recv(writer_.fd, scratch, sizeof(scratch), MSG_DONTWAIT);
    // Bytes the helper sends here are discarded; only end of file or a real error ends the
    // channel.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        CloseAll();
    }
}

void NamedPipeServerImpl::Flush() {
    while (writer_.fd >= 0 && !writeBuffer_.Empty()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE, which closes the channel instead of raising
        // SIGPIPE. EAGAIN leaves the rest for the next POLLOUT.
        ssize_t n = send(writer_.fd, writeBuffer_.Data(), writeBuffer_.Size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                CloseAll();
            }
            return;
        }
        if (n == 0) {
            CloseAll();
            return;
        }
        // For example, if 100 of 300 queued bytes are sent, the other 200 move to the front and
        // the next send continues mid-frame.
        writeBuffer_.Consume(size_t(n));
    }
}

int NamedPipeServerImpl::PollConnected(int timeoutMs) {
    // POLLOUT is requested only while bytes are queued; an idle, writable socket would otherwise
    // wake poll at once.
    pollfd fds[2] = {{reader_.fd, POLLIN, 0},
                     {writer_.fd, short(POLLIN | (writeBuffer_.Empty() ? 0 : POLLOUT)), 0}};
    int ready = poll(fds, 2, timeoutMs);
    if (ready < 0) {
        // A failed wait returns 1 without closing the channel.
        return errno == EINTR ? 0 : 1;
    }
    if (fds[0].revents != 0) {
        ReadAvailable();
    }
    // Each step rechecks Alive, because the previous one may have closed every descriptor. POLLHUP
    // and POLLERR are reported even when not requested.
    if (Alive() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        DrainWriteSide();
    }
    if (Alive() && (fds[1].revents & POLLOUT) != 0) {
        Flush();
    }
    return Alive() ? 0 : -1;
}

int NamedPipeServerImpl::Poll(int timeoutMs) {
    if (!Alive()) {
        return -1;
    }
    if (!IsConnected()) {
        int result = PollAccept(timeoutMs);
        // PollAccept always returns 0, so -1 here only means it ended the channel.
        return Alive() ? result : -1;
    }
    return PollConnected(timeoutMs);
}

int NamedPipeServerImpl::Send(const void* data, int length) {
    if (!Alive()) {
        return -1;
    }
    // Append refuses empty, oversized or non-fitting payloads. For example, with 12000 bytes
    // queued, a 300-byte payload needs 304 bytes but only 288 are free.
    if (length <= 0 || !writeBuffer_.Append(data, size_t(length))) {
        std::fprintf(stderr, "%s message of %d bytes refused, send buffer full.\n", name_.c_str(), length);
        return -1;
    }
    // Before both accepts, the frame simply stays queued.
    if (IsConnected()) {
        Flush();
    }
    return length;
}

// The connected flags are never reset, so this stays true after CloseAll.
bool NamedPipeServerImpl::IsConnected() {
    return reader_.connected && writer_.connected;
}

bool NamedPipeServerImpl::IsIdle() {
    return IsConnected() && writeBuffer_.Empty();
}

// Adds the same descriptors and events that PollAccept or PollConnected would wait on, so an outer
// poll wakes for the same reasons before it calls Poll(0).
void NamedPipeServerImpl::AppendPollFds(std::vector<pollfd>* fds) {
    if (!Alive()) {
        return;
    }
    if (!IsConnected()) {
        for (Endpoint* e : {&reader_, &writer_}) {
            if (!e->connected && e->listenFd >= 0) {
                fds->push_back(pollfd{e->listenFd, POLLIN, 0});
            }
        }
        return;
    }
    fds->push_back(pollfd{reader_.fd, POLLIN, 0});
    fds->push_back(pollfd{writer_.fd, short(POLLIN | (writeBuffer_.Empty() ? 0 : POLLOUT)), 0});
}

// The two ends of the LAN lab's own checks, run inside its nodes:
//   qj-lan-peer tcp-accept PORT            prints "listening", then "peer=ADDRESS" of each
//                                          connection (answered "hello"), until its input closes
//   qj-lan-peer tcp-connect HOST PORT MS   connects within MS, reads the answer: exit 0
//   qj-lan-peer udp-sink PORT              prints "ready"; a line "count" on its input prints
//                                          "packets=N bytes=M" received so far; ends with its input
//   qj-lan-peer udp-send HOST PORT N SIZE US   N datagrams of SIZE bytes, one every US microseconds
//   qj-lan-peer tcp-sink PORT              prints "listening", takes one connection and prints
//                                          "bytes=N ms=T" (first byte to its end)
//   qj-lan-peer tcp-send HOST PORT BYTES   sends BYTES and closes
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Parses a dotted IPv4 text into a socket address with the port in network byte order. On text
// that inet_pton rejects, it prints an "error=" line and ends the whole process with exit code 1,
// so callers always get a usable address.
sockaddr_in Address(const char* host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        std::printf("error=bad address %s\n", host);
        std::exit(1);
    }
    return address;
}

// Returns a socket bound to every local IPv4 address on port. SO_REUSEADDR lets a later run take
// the port again while earlier connections on it linger in TIME_WAIT. Stream sockets also listen,
// with a backlog of 16. Any failure prints "error=bind" and exits 1.
int Bound(int type, int port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = Address("0.0.0.0", port);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && listen(fd, 16) != 0)) {
        std::printf("error=bind %d: %s\n", port, std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

// True when a line arrived on standard input, false when it closed.
bool ReadCommand(std::string* line) {
    // Reads one byte at a time so that nothing past the newline is consumed. A stdio buffer could
    // hold later lines where poll on descriptor 0 would not see them. The line is returned without
    // its newline.
    line->clear();
    char c;
    for (;;) {
        const ssize_t n = read(0, &c, 1);
        if (n <= 0) return false;
        if (c == '\n') return true;
        *line += c;
    }
}

// Waits on the listener and standard input together, so that closing the input ends the program
// even while no connection arrives. The text of an input line is ignored. Each accepted connection
// is reported as "peer=ADDRESS", is sent "hello", and is closed at once.
int TcpAccept(int port) {
    const int listener = Bound(SOCK_STREAM, port);
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {0, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (poll(fds, 2, -1) < 0) continue;
        // Any event on standard input, hangup included, leads to a read. A whole line is
        // discarded, and end of input returns 0.
        if (fds[1].revents) {
            std::string line;
            if (!ReadCommand(&line)) return 0;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        std::printf("peer=%s\n", text);
        std::fflush(stdout);
        (void)!write(fd, "hello\n", 6);
        close(fd);
    }
}

// The socket is non-blocking, so timeoutMs bounds the connection attempt and the wait for the
// answer together. A refused connection wakes poll and then fails the read with exit code 1.
int TcpConnect(const char* host, int port, int timeoutMs) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_in address = Address(host, port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        std::printf("error=connect: %s\n", std::strerror(errno));
        return 1;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string answer;
    // The time left is recomputed on every pass. For example, with a timeout of 1000 ms and 400 ms
    // already spent, poll waits at most 600 ms.
    while (answer.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            std::printf("error=no answer within %d ms\n", timeoutMs);
            return 1;
        }
        char buf[64];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            std::printf("error=read: %s\n", n < 0 ? std::strerror(errno) : "closed");
            return 1;
        }
        answer.append(buf, static_cast<size_t>(n));
    }
    std::printf("connected\n");
    return 0;
}

// The receive buffer is forced to 8 << 20 = 8388608 bytes, so that bursts are not dropped inside
// the socket, where they would show up as lost traffic. The result of that setsockopt is not
// checked, so without the privilege the default size stays.
int UdpSink(int port) {
    const int fd = Bound(SOCK_DGRAM, port);
    const int buffer = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    std::printf("ready\n");
    std::fflush(stdout);
    unsigned long long packets = 0, bytes = 0;
    std::vector<char> datagram(65536);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        // After each datagram the loop polls again, so a "count" question is answered only once no
        // datagram is pending.
        if (fds[0].revents & POLLIN) {
            const ssize_t n = recv(fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
            if (n >= 0) {
                ++packets;
                bytes += static_cast<unsigned long long>(n);
            }
            continue;  // drain before answering: what arrived before the question counts
        }
        if (fds[1].revents) {
            std::string line;
            if (!ReadCommand(&line)) return 0;
            std::printf("packets=%llu bytes=%llu\n", packets, bytes);
            std::fflush(stdout);
        }
    }
}

// Sends count datagrams of size bytes filled with 'x', then prints "sent=N". It exits 0 only when
// every sendto sent a whole datagram.
int UdpSend(const char* host, int port, int count, int size, int intervalUs) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Address(host, port);
    std::vector<char> datagram(static_cast<size_t>(size), 'x');
    // The schedule starts now, and each step takes the later of the planned time and the current
    // time. For example, at 250 us, if a stall leaves the clock 2 ms past the plan, the next send
    // goes at once and the 250 us spacing then resumes, rather than eight datagrams going out back
    // to back.
    auto next = Clock::now();
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        if (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            size)
            ++sent;
        // Late after a stall, it does not catch up in a burst: a burst could overrun the
        // receiving link's queue, a loss no fault made.
        next = std::max(next + std::chrono::microseconds(intervalUs), Clock::now());
        std::this_thread::sleep_until(next);
    }
    std::printf("sent=%d\n", sent);
    return sent == count ? 0 : 1;
}

// Takes exactly one connection and reads until the peer closes it, retrying reads that a signal
// interrupted.
int TcpSink(int port) {
    const int listener = Bound(SOCK_STREAM, port);
    std::printf("listening\n");
    std::fflush(stdout);
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return 1;
    unsigned long long bytes = 0;
    Clock::time_point first{};
    std::vector<char> buf(65536);
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        // Timing starts at the first byte rather than at accept, so connection setup is not
        // counted in the rate.
        if (bytes == 0) first = Clock::now();
        bytes += static_cast<unsigned long long>(n);
    }
    // The test turns this line into kbit/s as bytes * 8 / ms. For example, 250000 bytes over 2000
    // ms gives 1000 kbit/s.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count();
    std::printf("bytes=%llu ms=%lld\n", bytes, static_cast<long long>(ms));
    return 0;
}

// Uses a blocking connect and writes in blocks of at most 16384 bytes. Only the bytes actually
// written are subtracted, so short writes are made up and exactly the requested total goes out.
// The close then gives the sink its end of stream.
int TcpSend(const char* host, int port, long long bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Address(host, port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::printf("error=connect: %s\n", std::strerror(errno));
        return 1;
    }
    std::vector<char> block(16384, 'x');
    while (bytes > 0) {
        const ssize_t n = write(fd, block.data(), static_cast<size_t>(std::min<long long>(bytes, 16384)));
        if (n < 0) {
            if (errno == EINTR) continue;
            std::printf("error=write: %s\n", std::strerror(errno));
            return 1;
        }
        bytes -= n;
    }
    close(fd);
    std::printf("sent\n");
    return 0;
}

}  // namespace

// Each mode requires its exact argument count. Numbers are read with atoll, so text that is not a
// number becomes 0. An unknown mode or a wrong count prints the usage to standard error and exits
// 1.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    auto number = [&](int i) { return i < argc ? std::atoll(argv[i]) : -1LL; };
    if (mode == "tcp-accept" && argc == 3) return TcpAccept(static_cast<int>(number(2)));
    if (mode == "tcp-connect" && argc == 5) return TcpConnect(argv[2], static_cast<int>(number(3)), static_cast<int>(number(4)));
    if (mode == "udp-sink" && argc == 3) return UdpSink(static_cast<int>(number(2)));
    if (mode == "udp-send" && argc == 7)
        return UdpSend(argv[2], static_cast<int>(number(3)), static_cast<int>(number(4)), static_cast<int>(number(5)),
                       static_cast<int>(number(6)));
    if (mode == "tcp-sink" && argc == 3) return TcpSink(static_cast<int>(number(2)));
    if (mode == "tcp-send" && argc == 5) return TcpSend(argv[2], static_cast<int>(number(3)), number(4));
    std::fprintf(stderr, "usage: qj-lan-peer tcp-accept|tcp-connect|udp-sink|udp-send|tcp-sink|tcp-send ...\n");
    return 1;
}

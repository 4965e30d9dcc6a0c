// A viewer's WebSocket written by hand for tests that need what a well-behaved client
// never does: come from a chosen address (127.0.0.0/8 stands for machines of the LAN;
// an IPv6 address of a test's own namespace), stop at any point of the handshake, send
// without ever reading, or ignore pings. Blocking POSIX sockets; every wait has a time
// limit.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace qjtest {

class RawViewer {
public:
    RawViewer() = default;
    RawViewer(const RawViewer&) = delete;
    RawViewer& operator=(const RawViewer&) = delete;
    ~RawViewer() { Close(); }

    // A TCP connection from `from` to `to`:port (127.0.0.1 unless given; IPv6 when
    // either is IPv6 text); nothing sent yet.
    bool Connect(int port, const std::string& from = "127.0.0.1", int receiveBuffer = 0,
                 const std::string& to = std::string()) {
        const bool v6 = from.find(':') != std::string::npos || to.find(':') != std::string::npos;
        fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_storage local{};
        sockaddr_storage host{};
        socklen_t size = 0;
        if (v6) {
            auto* l = reinterpret_cast<sockaddr_in6*>(&local);
            auto* h = reinterpret_cast<sockaddr_in6*>(&host);
            l->sin6_family = h->sin6_family = AF_INET6;
            h->sin6_port = htons(uint16_t(port));
            if (inet_pton(AF_INET6, from.c_str(), &l->sin6_addr) != 1 ||
                inet_pton(AF_INET6, to.empty() ? "::1" : to.c_str(), &h->sin6_addr) != 1) {
                Close();
                return false;
            }
            size = sizeof(sockaddr_in6);
        } else {
            auto* l = reinterpret_cast<sockaddr_in*>(&local);
            auto* h = reinterpret_cast<sockaddr_in*>(&host);
            l->sin_family = h->sin_family = AF_INET;
            h->sin_port = htons(uint16_t(port));
            if (inet_pton(AF_INET, from.c_str(), &l->sin_addr) != 1 ||
                inet_pton(AF_INET, to.empty() ? "127.0.0.1" : to.c_str(), &h->sin_addr) != 1) {
                Close();
                return false;
            }
            size = sizeof(sockaddr_in);
        }
        if (bind(fd_, reinterpret_cast<sockaddr*>(&local), size) != 0 ||
            connect(fd_, reinterpret_cast<sockaddr*>(&host), size) != 0) {
            Close();
            return false;
        }
        return true;
    }

    // The upgrade request for "name" (Base64 already), as a viewer sends it.
    static std::string Upgrade(int port, const std::string& base64Name) {
        return "GET /tavro.cn?name=" + base64Name + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n";
    }

    // Connects, upgrades and reads the 101 answer; false when the host refused or closed.
    bool Join(int port, const std::string& base64Name, const std::string& from = "127.0.0.1", int receiveBuffer = 0) {
        return Connect(port, from, receiveBuffer) && Send(Upgrade(port, base64Name)) && WaitUpgraded(10000);
    }

    // Reads the answer to an upgrade sent before: true for 101, false when the host
    // answered otherwise, closed, or said nothing within timeoutMs.
    bool WaitUpgraded(int timeoutMs) {
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (answer.find("\r\n\r\n") == std::string::npos) {
            char byte;
            if (!WaitReadable(deadline) || recv(fd_, &byte, 1, 0) != 1) return false;
            answer += byte;
        }
        upgraded_ = answer.compare(0, 12, "HTTP/1.1 101") == 0;
        return upgraded_;
    }
    // Its upgrade was answered with 101 (frames follow).
    bool Upgraded() const { return upgraded_; }

    // One masked text frame.
    static std::string TextFrame(const std::string& text) {
        std::string frame(1, '\x81');
        if (text.size() < 126) {
            frame += char(0x80 | text.size());
        } else {
            frame += char(0x80 | 126);
            frame += char(text.size() >> 8);
            frame += char(text.size() & 0xff);
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for (size_t i = 0; i < text.size(); ++i) frame += char(text[i] ^ mask[i % 4]);
        return frame;
    }

    // A viewer message envelope of `type` whose "data" is the JSON text `data`.
    static std::string Message(int type, const std::string& data = std::string()) {
        std::string escaped;
        for (char c : data) {
            if (c == '"' || c == '\\') escaped += '\\';
            escaped += c;
        }
        return TextFrame("{\"type\":" + std::to_string(type) + ",\"data\":\"" + escaped +
                         "\",\"error_code\":0,\"error\":\"\"}");
    }

    bool Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    // Sends without waiting: false once the socket would block or is gone.
    bool SendNow(const std::string& bytes) {
        const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return n == ssize_t(bytes.size());
    }

    // Reads what the host sends until it ends the connection, within timeoutMs: the
    // status code of its close frame, 0 when it hung up without one, -1 when the
    // connection is still open.
    int WaitClosed(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buffer[4096];
        while (WaitReadable(deadline)) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return closeCode_;
            received_.append(buffer, size_t(n));
            TakeFrames();
        }
        return -1;
    }
    // Reads what the host sends until a frame holding `part` has come (true), or the
    // connection closed or timeoutMs passed (false).
    bool WaitForFrame(const std::string& part, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buffer[4096];
        while (frames_.find(part) == std::string::npos) {
            if (!WaitReadable(deadline)) return false;
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return false;
            received_.append(buffer, size_t(n));
            TakeFrames();
        }
        return true;
    }
    // Everything the peer sends until it closes the connection (or timeoutMs passes).
    std::string ReadUntilClosed(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string all;
        char buffer[4096];
        while (WaitReadable(deadline)) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            all.append(buffer, size_t(n));
        }
        return all;
    }
    // Takes in what has arrived by now, without waiting for more.
    void ReadAvailable() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            received_.append(buffer, size_t(n));
            TakeFrames();
        }
    }
    // Server frames read so far, as "opcode:payload" texts.
    const std::string& Frames() const { return frames_; }
    // The status code of the close frame read so far; 0 before one came.
    int CloseCode() const { return closeCode_; }

    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int Fd() const { return fd_; }

private:
    bool WaitReadable(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Looked at once even when the time is up: WaitClosed(0) tells whether the
            // close is already there.
            pollfd p{fd_, POLLIN, 0};
            const int ready = poll(&p, 1, int(std::max<long long>(0, left.count())));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
            if (left.count() <= 0) return false;
        }
    }

    // Unmasked server frames: the close frame's status code is kept.
    void TakeFrames() {
        for (;;) {
            if (received_.size() < 2) return;
            const int opcode = received_[0] & 0x0f;
            size_t length = uint8_t(received_[1]) & 0x7f;
            size_t header = 2;
            if (length == 126) {
                if (received_.size() < 4) return;
                length = (size_t(uint8_t(received_[2])) << 8) | uint8_t(received_[3]);
                header = 4;
            } else if (length == 127) {
                if (received_.size() < 10) return;
                length = 0;
                for (int i = 2; i < 10; ++i) length = (length << 8) | uint8_t(received_[size_t(i)]);
                header = 10;
            }
            if (received_.size() < header + length) return;
            const std::string payload = received_.substr(header, length);
            if (opcode == 8 && payload.size() >= 2) closeCode_ = (uint8_t(payload[0]) << 8) | uint8_t(payload[1]);
            frames_ += std::to_string(opcode) + ":" + payload + "\n";
            received_.erase(0, header + length);
        }
    }

    int fd_ = -1;
    std::string received_;
    std::string frames_;
    int closeCode_ = 0;
    bool upgraded_ = false;
};

}  // namespace qjtest

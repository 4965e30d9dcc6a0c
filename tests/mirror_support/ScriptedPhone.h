// A phone written from the mirroring protocols, for tests: TCP connections from a chosen
// loopback address (127.0.0.2 stands for another machine on the LAN), the command
// protocol (4-byte big-endian length, JSON) and the media protocol (type, extension
// length, extension, size, payload; all big-endian 32-bit words).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Pacer.h"

namespace mirrortest {

inline std::string Be32(uint32_t value) {
    std::string bytes(4, '\0');
    bytes[0] = char(value >> 24);
    bytes[1] = char(value >> 16);
    bytes[2] = char(value >> 8);
    bytes[3] = char(value);
    return bytes;
}

// A whole command: the body's length, then the body.
inline std::string CommandFrame(const std::string& body) { return Be32(uint32_t(body.size())) + body; }

// A whole media frame; kind >= 0 adds the extension {1, kind}, as a phone does.
inline std::string MediaFrame(uint32_t type, const std::string& payload, int64_t kind = -1) {
    std::string frame = Be32(type);
    if (kind >= 0) {
        frame += Be32(8) + Be32(1) + Be32(uint32_t(kind));
    } else {
        frame += Be32(0);
    }
    return frame + Be32(uint32_t(payload.size())) + payload;
}

// One TCP connection of the phone. Every wait is bounded.
class PhoneSocket {
public:
    PhoneSocket() = default;
    PhoneSocket(const PhoneSocket&) = delete;
    PhoneSocket& operator=(const PhoneSocket&) = delete;
    ~PhoneSocket() { Close(); }

    // Connects from `from` (any port) to 127.0.0.1:port. The server may still turn the
    // connection away after accepting it: see WaitClosed.
    bool Connect(uint16_t port, const char* from = "127.0.0.1") {
        Close();
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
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

    // Sends the bytes in pieces of at most `piece` bytes with a pause between, so the
    // server sees them in separate reads.
    bool SendInPieces(const std::string& bytes, size_t piece, int pauseMs = 5) {
        qjtest::Pacer pacer{std::chrono::milliseconds(pauseMs)};
        for (size_t at = 0; at < bytes.size(); at += piece) {
            if (!Send(bytes.substr(at, piece))) return false;
            pacer.Next();
        }
        return true;
    }

    // Exactly `count` bytes within timeoutMs.
    bool Receive(size_t count, std::string* out, int timeoutMs) {
        out->clear();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out->size() < count) {
            if (!WaitReadable(deadline)) return false;
            char buffer[4096];
            const size_t want = std::min(sizeof buffer, count - out->size());
            const ssize_t n = recv(fd_, buffer, want, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            out->append(buffer, size_t(n));
        }
        return true;
    }

    // Whatever arrives within ms (empty when nothing did).
    std::string ReceiveAny(int ms) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (WaitReadable(deadline)) {
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, size_t(n));
        }
        return got;
    }

    // True once the server closed the connection (anything it still sent is skipped).
    bool WaitClosed(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (WaitReadable(deadline)) {
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return true;
        }
        return false;
    }

    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool IsOpen() const { return fd_ >= 0; }

private:
    bool WaitReadable(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) return false;
            pollfd entry{fd_, POLLIN, 0};
            const int ready = poll(&entry, 1, int(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            return ready > 0;
        }
    }

    int fd_ = -1;
};

// The phone: a command connection and a media connection.
class ScriptedPhone {
public:
    struct ConnectReply {
        std::string body;
        uint16_t port = 0;
        std::string key;
    };

    bool ConnectCommand(uint16_t port, const char* from = "127.0.0.1") { return command.Connect(port, from); }

    // One reply body (its length prefix read first); false when none came in time.
    bool ReadReply(std::string* body, int timeoutMs = 3000) {
        std::string length;
        if (!command.Receive(4, &length, timeoutMs)) return false;
        const uint32_t n = (uint32_t(uint8_t(length[0])) << 24) | (uint32_t(uint8_t(length[1])) << 16) |
                           (uint32_t(uint8_t(length[2])) << 8) | uint32_t(uint8_t(length[3]));
        return command.Receive(n, body, timeoutMs);
    }

    bool SendRequest(const std::string& json) { return command.Send(CommandFrame(json)); }
    // A heartbeat and the server's answer to it: a round trip on the command
    // connection, so the server has handled what came before on it.
    bool Heartbeat() {
        std::string body;
        return SendRequest(R"({"version":"1.0","type":-1})") && ReadReply(&body) &&
               body.find("\"type\":-1") != std::string::npos;
    }

    // Connect request; the media port and key are read out of the reply's body and kept
    // in `session` (and in *reply when given).
    bool RequestConnect(const std::string& serial, const std::string& name, ConnectReply* reply = nullptr) {
        if (!SendRequest("{\"version\":\"1.0\",\"type\":0,\"data\":{\"serial\":\"" + serial + "\",\"name\":\"" + name +
                         "\"}}"))
            return false;
        ConnectReply got;
        if (!ReadReply(&got.body) || !ParseConnectReply(&got)) return false;
        session = got;
        if (reply) *reply = got;
        return true;
    }

    static bool ParseConnectReply(ConnectReply* reply) {
        const std::string& body = reply->body;
        const size_t port = body.find("\"port\":");
        const size_t key = body.find("\"key\":\"");
        if (port == std::string::npos || key == std::string::npos) return false;
        reply->port = uint16_t(std::stoul(body.substr(port + 7)));
        const size_t end = body.find('"', key + 7);
        if (end == std::string::npos) return false;
        reply->key = body.substr(key + 7, end - key - 7);
        return true;
    }

    bool ConnectMedia(uint16_t port, const char* from = "127.0.0.1") { return media.Connect(port, from); }
    bool SendKey(const std::string& key) { return media.Send(MediaFrame(0, key)); }
    bool SendMedia(const std::string& data, bool keyFrame) { return media.Send(MediaFrame(1, data, keyFrame ? 2 : 1)); }

    PhoneSocket command;
    PhoneSocket media;
    // The last accepted connect request's reply.
    ConnectReply session;
};

}  // namespace mirrortest

#include "WebSocketServer.h"

#include <arpa/inet.h>
#include <libwebsockets.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "LwsLog.h"
#include "MeetingProtocol.h"

namespace {

const size_t kArgumentLimit = 1024;

int EventShim(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    lws_context* context = lws_get_context(wsi);
    auto* server = context ? static_cast<WebSocketServer*>(lws_context_user(context)) : nullptr;
    if (!server) {
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
    return server->OnEvent(wsi, int(reason), in, len);
}

const lws_protocols kProtocols[] = {
    {"ws", &EventShim, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

std::string DefaultBindAddress() {
    const char* loopback = std::getenv("QJ_LOOPBACK_ONLY");
    return (loopback && std::strcmp(loopback, "1") == 0) ? "127.0.0.1" : "";
}

// False when something already listens on the port. The library leaks a little and logs
// an error for every context it fails to create, and the host walks a hundred ports.
bool PortLooksFree(const std::string& address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return true;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (address.empty() || inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return free;
}

}  // namespace

WebSocketServer::WebSocketServer(WebSocketServerCallback* callback)
    : callback_(callback), bindAddress_(DefaultBindAddress()) {}

WebSocketServer::~WebSocketServer() {
    if (context_) {
        lws_context_destroy(context_);
        context_ = nullptr;
    }
    connections_.clear();
}

bool WebSocketServer::Create(uint16_t port) {
    if (context_) {
        return true;
    }
    if (!PortLooksFree(bindAddress_, port)) {
        return false;
    }
    LwsLogInit();
    lws_context_creation_info info;
    std::memset(&info, 0, sizeof(info));
    info.port = port;
    info.iface = bindAddress_.empty() ? nullptr : bindAddress_.c_str();
    info.protocols = kProtocols;
    info.user = this;
    info.pt_serv_buf_size = 32768;
    info.gid = -1;
    info.uid = -1;
    if (!bindAddress_.empty() && bindAddress_.find(':') == std::string::npos) {
        // Given an IPv4 address with IPv6 on, this library version listens on [::] (every
        // interface) instead: a loopback-only server would be reachable from the LAN.
        info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
    }
    context_ = lws_create_context(&info);
    return context_ != nullptr;
}

uint16_t WebSocketServer::CreateOnFirstFreePort(uint16_t first, uint16_t last) {
    for (uint32_t port = first; port <= last; ++port) {
        if (Create(uint16_t(port))) {
            return uint16_t(port);
        }
    }
    return 0;
}

bool WebSocketServer::Send(lws* connection, const std::string& text) {
    // A handle the library has already closed points to freed memory: never touch it.
    if (!context_ || !connection || connections_.count(connection) == 0) {
        return false;
    }
    sendBuffer_.resize(LWS_PRE + text.size());
    std::memcpy(sendBuffer_.data() + LWS_PRE, text.data(), text.size());
    // What the library cannot send now it keeps and sends in later service steps.
    lws_write(connection, sendBuffer_.data() + LWS_PRE, text.size(), LWS_WRITE_TEXT);
    return true;
}

void WebSocketServer::Close(lws* connection, int code) {
    if (!context_ || !connection) {
        return;
    }
    auto it = connections_.find(connection);
    if (it == connections_.end()) {
        return;
    }
    it->second.closing = true;
    lws_close_reason(connection, lws_close_status(code), reinterpret_cast<unsigned char*>(const_cast<char*>("bye")),
                     3);
    lws_callback_on_writable(connection);
}

std::string WebSocketServer::GetQueryValue(lws* connection, const std::string& name) {
    if (!context_ || !connection) {
        return std::string();
    }
    auto it = connections_.find(connection);
    if (it == connections_.end()) {
        return std::string();
    }
    return MeetingProtocol::QueryValue(it->second.arguments, name);
}

std::string WebSocketServer::GetUrlArg(lws* connection, const std::string& name) {
    std::string value = GetQueryValue(connection, name);
    return value.empty() ? value : "=" + value;
}

bool WebSocketServer::Service(int timeoutMs) {
    if (!context_) {
        return false;
    }
    // Any other time-out makes this library version block for up to 30 s without events.
    return lws_service(context_, -1) >= 0;
}

int WebSocketServer::OnEvent(lws* wsi, int reason, void* in, size_t length) {
    switch (reason) {
    case LWS_CALLBACK_PROTOCOL_INIT:
        LwsLog(LLL_USER, "LWS_CALLBACK_PROTOCOL_INIT\n");
        return 0;

    case LWS_CALLBACK_ESTABLISHED: {
        Connection connection;
        connection.buffer.reset(new char[kReceiveBufferSize]);
        // The request's headers are gone after this event: keep the arguments now.
        char argument[kArgumentLimit];
        for (int index = 0;; ++index) {
            int n = lws_hdr_copy_fragment(wsi, argument, int(sizeof(argument)), WSI_TOKEN_HTTP_URI_ARGS, index);
            if (n < 0) {
                break;
            }
            connection.arguments.emplace_back(argument, size_t(n));
        }
        char path[1024] = {0};
        int pathLength = lws_hdr_copy(wsi, path, int(sizeof(path)), WSI_TOKEN_GET_URI);
        connections_[wsi] = std::move(connection);
        if (callback_) {
            callback_->OnConnected(wsi, std::string(path, size_t(pathLength > 0 ? pathLength : 0)));
        }
        return 0;
    }

    case LWS_CALLBACK_RECEIVE: {
        auto it = connections_.find(wsi);
        if (it == connections_.end()) {
            return 0;
        }
        Connection& connection = it->second;
        if (length > size_t(kReceiveBufferSize - connection.length)) {
            connection.length = 0;
            static const char kTooBig[] = "message too big";
            lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                             reinterpret_cast<unsigned char*>(const_cast<char*>(kTooBig)), sizeof(kTooBig) - 1);
            return -1;
        }
        std::memcpy(connection.buffer.get() + connection.length, in, length);
        connection.length += int(length);
        if (lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0) {
            std::string message(connection.buffer.get(), size_t(connection.length));
            connection.length = 0;
            if (callback_) {
                callback_->OnMessage(wsi, std::move(message));
            }
        }
        return 0;
    }

    case LWS_CALLBACK_SERVER_WRITEABLE: {
        auto it = connections_.find(wsi);
        if (it != connections_.end() && it->second.closing) {
            return -1;
        }
        return 0;
    }

    case LWS_CALLBACK_CLOSED: {
        auto it = connections_.find(wsi);
        if (it == connections_.end()) {
            return 0;
        }
        connections_.erase(it);
        if (callback_) {
            callback_->OnClosed(wsi);
        }
        return 0;
    }

    default:
        return lws_callback_http_dummy(wsi, lws_callback_reasons(reason), nullptr, in, length);
    }
}

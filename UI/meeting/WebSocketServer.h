// The host's WebSocket server over libwebsockets (no TLS): listens on one port, joins
// each connection's fragments into whole messages, sends text messages, closes a
// connection with a status code and the reason "bye", and reads the connection URL's
// query arguments. Everything runs on the thread that calls Service, which never waits.
//
// Binding: every interface, or 127.0.0.1 when QJ_LOOPBACK_ONLY=1 (SetBindAddress
// overrides both). A message longer than the 12288-byte receive buffer closes that
// connection with status 1009; other connections are not affected.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "WebSocketServerCallback.h"

struct lws_context;

class WebSocketServer {
public:
    static constexpr int kReceiveBufferSize = 12288;

    explicit WebSocketServer(WebSocketServerCallback* callback);
    // Closes every connection (OnClosed is still reported) and frees the buffers.
    ~WebSocketServer();
    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    // An empty address binds every interface.
    void SetBindAddress(const std::string& address) { bindAddress_ = address; }
    const std::string& BindAddress() const { return bindAddress_; }

    // Listens on the port; false (and still no context) when it cannot, above all when
    // the port is taken.
    bool Create(uint16_t port);
    // Listens on the first free port of first..last; that port, or 0 when none is free.
    uint16_t CreateOnFirstFreePort(uint16_t first, uint16_t last);
    bool HasContext() const { return context_ != nullptr; }

    // Handles of connections already reported closed are ignored (false / nothing).
    bool Send(lws* connection, const std::string& text);
    // Ends the connection with the status code and the reason "bye" in a later Service.
    void Close(lws* connection, int code);
    // The first query argument named exactly `name`, as "=" followed by its value (the
    // form the host's admission code reads); "+" in the value arrives as "+". Empty when
    // absent or when an argument before it is 1024 bytes or longer.
    std::string GetUrlArg(lws* connection, const std::string& name);
    // The same without the leading "=": the value itself, empty when absent or empty.
    std::string GetQueryValue(lws* connection, const std::string& name);
    // One service step without waiting; false without a context or when the step fails.
    bool Service(int timeoutMs);

    // The protocol's event handler (library events arrive here through a static shim).
    int OnEvent(lws* connection, int reason, void* in, size_t length);

private:
    struct Connection {
        std::unique_ptr<char[]> buffer;
        int length = 0;
        bool closing = false;
        std::vector<std::string> arguments;
    };

    WebSocketServerCallback* callback_;
    lws_context* context_ = nullptr;
    std::string bindAddress_;
    std::map<lws*, Connection> connections_;
    std::vector<unsigned char> sendBuffer_;
};

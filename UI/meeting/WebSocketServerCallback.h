#pragma once

#include <string>

struct lws;

// Receives what happens on the host's WebSocket server (implemented by the host session).
// A connection handle is only compared and passed back, never dereferenced.
class WebSocketServerCallback {
public:
    virtual ~WebSocketServerCallback() = default;
    virtual void OnConnected(lws* connection, std::string path) {}
    // One whole message (fragments joined), text or binary alike.
    virtual void OnMessage(lws* connection, std::string message) {}
    virtual void OnClosed(lws* connection) {}
};
